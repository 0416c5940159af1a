// The entry guard of the component and of its TX2 converter: one thread at a
// time inside the object, and no call from inside one of its own events.
//
// Neither object is meant to be shared between threads (their headers say
// so); the guard turns that misuse, which would corrupt memory, into a clear
// refusal. A refusal never waits: the other thread may be the very one a
// host's event handler is waiting for, and a handler's own call would wait
// on itself. Hosts that want calls queued hold a lock of their own around
// each call, as the COM control does.
#pragma once

#include <atomic>
#include <thread>

namespace zel {

// The message of every refused entry.
inline constexpr const char* kOperacaoEmAndamento = "operação em andamento";

class TzelEmUso {
 public:
  // Throws the owner's exception; must not return.
  using Recusa = void (*)();

  // Held by a public operation for its whole run. The thread inside may go
  // in again (an operation that calls another), except from an event.
  class Entrada {
   public:
    Entrada(TzelEmUso& aUso, Recusa aRecusa) : uso_(aUso) {
      if (!uso_.Entrar()) aRecusa();
    }
    ~Entrada() { uso_.Sair(); }
    Entrada(const Entrada&) = delete;
    Entrada& operator=(const Entrada&) = delete;

   private:
    TzelEmUso& uso_;
  };

  // Held while a host's handler runs: what the handler calls is refused.
  // Outside an operation (no thread inside) it marks nothing.
  class Evento {
   public:
    explicit Evento(TzelEmUso& aUso) : uso_(aUso.DoMeuThread() ? &aUso : nullptr) {
      if (uso_) ++uso_->eventos_;
    }
    ~Evento() {
      if (uso_) --uso_->eventos_;
    }
    Evento(const Evento&) = delete;
    Evento& operator=(const Evento&) = delete;

   private:
    TzelEmUso* uso_;
  };

 private:
  bool DoMeuThread() const { return dono_.load(std::memory_order_acquire) == std::this_thread::get_id(); }
  bool Entrar() {
    if (DoMeuThread()) {
      if (eventos_ > 0) return false;
      ++profundidade_;
      return true;
    }
    std::thread::id livre;
    if (!dono_.compare_exchange_strong(livre, std::this_thread::get_id(), std::memory_order_acq_rel)) return false;
    profundidade_ = 1;
    return true;
  }
  void Sair() {
    if (--profundidade_ == 0) dono_.store(std::thread::id(), std::memory_order_release);
  }

  std::atomic<std::thread::id> dono_{};
  int profundidade_ = 0;  // touched only by the thread inside
  int eventos_ = 0;       // the same
};

}  // namespace zel
