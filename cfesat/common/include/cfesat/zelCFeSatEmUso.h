// The entry guard of the component, of its TX2 converter and of the COM
// control: one call at a time inside the object, and what a call made from
// inside one of the object's own events may do.
//
// The rule for calls during a call:
// - A thread that is not inside an event waits for the call in progress to
//   end, then goes in.
// - From inside an event (on the thread whose call raised it) a host may read
//   and work on a given document (Tipo::Documento: export, print, preview,
//   e-mail, the SignAC text, another batch); anything else (device
//   operations, setters, configuration) is refused at once with "operação em
//   andamento" and changes nothing: the call in progress relies on the
//   settings it started with.
// - A guarded read (Tipo::Leitura) from another thread goes in while the call
//   in progress is inside a host's handler: a handler may hand a read to its
//   UI thread and wait for it.
// - While the call in progress has had one event out for longer than
//   EsperaDuranteEvento(), a waiting thread is refused saying so: the handler
//   may be waiting for that very thread.
// No host code ever runs under the guard's own mutex: an event runs with the
// call only marked as in progress.
#pragma once

#include "cfesat/zelCFeSatExport.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel {

// The message of every refused entry.
inline constexpr const char* kOperacaoEmAndamento = "operação em andamento";
// The message of a thread refused after waiting while an event was out.
inline constexpr const char* kOperacaoEmAndamentoEsperaEsgotada =
    "operação em andamento: a espera terminou com um evento em execução que não acabou";

// How long a thread waits for its turn while the call in progress has one of
// its events out (default 5000 ms). Any thread.
ZEL_CFESAT_EXPORT void SetEsperaDuranteEvento(std::chrono::milliseconds aEspera);
ZEL_CFESAT_EXPORT std::chrono::milliseconds EsperaDuranteEvento();

class TzelEmUso {
 public:
  // Throws the owner's exception with the message, writing no error-log line
  // of its own; must not return.
  using Recusa = std::function<void(const std::string& aMensagem)>;
  // Writes one line to the owner's error log; never throws. Called on the
  // refused thread or on the thread of the call in progress, never while
  // another call can change the owner's settings.
  using Registro = std::function<void(const std::string& aLinha)>;

  enum class Tipo {
    Alteracao,  // device operations, setters, configuration
    Documento,  // work on a given document: allowed from events too
    // A property read: allowed from events too; and from another thread
    // while the call in progress is in a host's handler (the settings are
    // whole then), one such reader at a time, the handler's own calls
    // waiting for it.
    Leitura,
  };

  TzelEmUso(Recusa aRecusa, Registro aRegistro) : recusa_(std::move(aRecusa)), registro_(std::move(aRegistro)) {}
  TzelEmUso(const TzelEmUso&) = delete;
  TzelEmUso& operator=(const TzelEmUso&) = delete;

  // Held by a public call for its whole run. The thread inside may go in
  // again (a call that calls another).
  class Entrada {
   public:
    Entrada(TzelEmUso& aUso, Tipo aTipo) : uso_(aUso), visitante_(uso_.Entrar(aTipo)) {}
    ~Entrada() { visitante_ ? uso_.SairVisitante() : uso_.Sair(); }
    Entrada(const Entrada&) = delete;
    Entrada& operator=(const Entrada&) = delete;

   private:
    TzelEmUso& uso_;
    const bool visitante_;
  };

  // Held while a host's handler runs. Outside a call (no thread inside, or
  // another thread's call) it marks nothing.
  class Evento {
   public:
    explicit Evento(TzelEmUso& aUso) : uso_(aUso.Marcar() ? &aUso : nullptr) {}
    ~Evento() {
      if (uso_) uso_->Desmarcar();
    }
    Evento(const Evento&) = delete;
    Evento& operator=(const Evento&) = delete;

   private:
    TzelEmUso* uso_;
  };

  // This thread is inside an event of the call in progress.
  bool EmEvento() const {
    const std::lock_guard<std::mutex> trava(mu_);
    return dono_ == std::this_thread::get_id() && eventos_ > 0;
  }

 private:
  using Relogio = std::chrono::steady_clock;
  static constexpr int kEventosAninhados = 8;

  // The call in progress is in a host's handler, not in our code.
  bool NoTratador() const { return !quadros_.empty() && quadros_.back() == kQuadroEvento; }

  // True: entered as a reader beside the call in progress.
  bool Entrar(Tipo aTipo) {
    const std::thread::id eu = std::this_thread::get_id();
    std::unique_lock<std::mutex> trava(mu_);
    if (dono_ == eu) {
      // A handler whose call raises the same event again would recurse until
      // the stack ends: a few levels go in, the next is refused.
      if (eventos_ > 0 && (aTipo == Tipo::Alteracao || eventos_ >= kEventosAninhados))
        Recusar(trava, kOperacaoEmAndamento);
      // Back into our code: a reader beside it finishes first.
      livre_.wait(trava, [&] { return !visitante_; });
      quadros_.push_back(kQuadroEntrada);
      return false;
    }
    for (;;) {
      if (dono_ == std::thread::id()) {
        dono_ = eu;
        quadros_.push_back(kQuadroEntrada);
        return false;
      }
      if (aTipo == Tipo::Leitura && NoTratador() && !visitante_) {
        visitante_ = true;
        return true;
      }
      if (eventos_ == 0) {
        livre_.wait(trava);
        continue;
      }
      const Relogio::time_point limite = eventoDesde_ + EsperaDuranteEvento();
      if (Relogio::now() >= limite) Recusar(trava, kOperacaoEmAndamentoEsperaEsgotada);
      livre_.wait_until(trava, limite);
    }
  }
  // A burst of refusals during one call writes its first line, and at the
  // call's end one line with the count of the others.
  [[noreturn]] void Recusar(std::unique_lock<std::mutex>& aTrava, const char* aMensagem) {
    const bool primeira = recusas_++ == 0;
    aTrava.unlock();
    if (primeira && registro_) registro_(aMensagem);
    recusa_(aMensagem);
    std::terminate();  // the owner's Recusa must throw
  }
  void Sair() {
    std::unique_lock<std::mutex> trava(mu_);
    quadros_.pop_back();
    if (!quadros_.empty()) {
      // Back in a handler: a waiting reader may go in.
      if (NoTratador()) {
        trava.unlock();
        livre_.notify_all();
      }
      return;
    }
    const int omitidas = recusas_ > 1 ? recusas_ - 1 : 0;
    recusas_ = 0;
    if (omitidas > 0 && registro_) {
      // Still the call's own thread: no other call can change where it goes.
      trava.unlock();
      registro_("Outras " + std::to_string(omitidas) + " chamadas recusadas com \"" + kOperacaoEmAndamento +
                "\" durante a mesma operação");
      trava.lock();
    }
    dono_ = std::thread::id();
    trava.unlock();
    livre_.notify_all();
  }
  void SairVisitante() {
    {
      const std::lock_guard<std::mutex> trava(mu_);
      visitante_ = false;
    }
    livre_.notify_all();
  }
  bool Marcar() {
    {
      const std::lock_guard<std::mutex> trava(mu_);
      if (dono_ != std::this_thread::get_id()) return false;
      if (eventos_++ == 0) eventoDesde_ = Relogio::now();
      quadros_.push_back(kQuadroEvento);
    }
    // Waiting threads start counting their bound, and a reader may go in.
    livre_.notify_all();
    return true;
  }
  void Desmarcar() {
    std::unique_lock<std::mutex> trava(mu_);
    // Back into our code: a reader beside it finishes first.
    livre_.wait(trava, [&] { return !visitante_; });
    quadros_.pop_back();
    --eventos_;
  }

  static constexpr char kQuadroEntrada = 'E', kQuadroEvento = 'V';

  Recusa recusa_;
  Registro registro_;
  mutable std::mutex mu_;
  std::condition_variable livre_;
  std::thread::id dono_;
  std::vector<char> quadros_;  // the call in progress: its entries and events, innermost last
  bool visitante_ = false;     // a reader from another thread is inside
  int eventos_ = 0;            // events of the call in progress now out
  Relogio::time_point eventoDesde_;
  int recusas_ = 0;  // during the call in progress
};

}  // namespace zel
