// Shared pieces of the tests of the component's and the converter's entry
// guard: a call tried from here and from a thread this one waits for, and
// two threads racing on one object.
#pragma once

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "cfesat/zelCFeSatEmUso.h"

namespace zel::test {

// What `chamar` gives on this thread and then on another one this thread
// waits for: "aceita", or the message of the `Recusa` it threw.
template <class Recusa, class F>
std::pair<std::string, std::string> TentarDaquiEDeOutroThread(F chamar) {
  const auto tentar = [&] {
    try {
      chamar();
    } catch (const Recusa& e) {
      return std::string(e.what());
    }
    return std::string("aceita");
  };
  std::pair<std::string, std::string> resultado;
  resultado.first = tentar();
  std::thread([&] { resultado.second = tentar(); }).join();
  return resultado;
}

// Two threads calling `converter` `vezes` times each on one object, in a
// child of a death test: ends with status 0 when every call gave `esperado`
// (each waits its turn: none is refused).
template <class Recusa, class F>
[[noreturn]] void CorridaDeDoisThreads(F converter, const std::string& esperado, int vezes) {
  std::atomic<int> inteiros{0}, recusas{0}, erradas{0};
  const auto vez = [&] {
    for (int i = 0; i < vezes; ++i) {
      try {
        (converter() == esperado ? inteiros : erradas)++;
      } catch (const Recusa& e) {
        (std::string(e.what()) == kOperacaoEmAndamento ? recusas : erradas)++;
      }
    }
  };
  std::thread a(vez), b(vez);
  a.join();
  b.join();
  std::_Exit(erradas == 0 && recusas == 0 && inteiros == 2 * vezes ? 0 : 1);
}

}  // namespace zel::test
