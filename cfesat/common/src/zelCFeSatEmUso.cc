#include "cfesat/zelCFeSatEmUso.h"

#include <atomic>

namespace zel {

namespace {
// Long enough for a handler that shows a message and goes on; short enough
// that a handler waiting for the refused thread is not taken for a hang.
std::atomic<long long> tEsperaDuranteEvento{5000};
}  // namespace

void SetEsperaDuranteEvento(std::chrono::milliseconds aEspera) { tEsperaDuranteEvento.store(aEspera.count()); }

std::chrono::milliseconds EsperaDuranteEvento() { return std::chrono::milliseconds(tEsperaDuranteEvento.load()); }

}  // namespace zel
