// Error-log line of the exception family.
#include "cfesat/zelCFeSatException.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "zel/platform/clock.h"
#include "zel/platform/format.h"
#include "zel/platform/fs.h"
#include "zelgov/zelGovX.h"

namespace zel {

namespace {

std::string ErrorLogTimeStamp() {
  const sys::LocalTime now = sys::LocalNow();
  const std::tm& tm = now.tm;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d:%03d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec, now.milliseconds);
  return buf;
}

// One exception is one line of the log: a reader splitting the file at line
// ends must not find lines without the stamp and class.
std::string OneLine(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out += " | ";
    } else {
      out += c;
    }
  }
  return out;
}

thread_local ErrorLogFailureReport* t_report = nullptr;

std::mutex g_padraoMutex;
std::string g_padrao;  // "": the executable's folder

}  // namespace

void SetDiretorioLogErroPadrao(const std::string& aPasta) {
  std::string pasta = fs::NormalizeDelimiters(aPasta);
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  std::lock_guard lock(g_padraoMutex);
  g_padrao = std::move(pasta);
}

std::string GetDiretorioLogErroPadrao() {
  {
    std::lock_guard lock(g_padraoMutex);
    if (!g_padrao.empty()) return g_padrao;
  }
  return fs::ExeDir();
}

ErrorLogFailureReport::ErrorLogFailureReport(std::function<void(const std::string&)> aReport)
    : report_(std::move(aReport)), previous_(t_report) {
  t_report = this;
}

ErrorLogFailureReport::~ErrorLogFailureReport() { t_report = previous_; }

void WriteErrorLogLine(const std::string& aPathLog, const std::string& logName, const char* className,
                       const std::string& message) noexcept {
  try {
    const std::string folder = aPathLog.empty() ? GetDiretorioLogErroPadrao() : aPathLog;
    const std::string line = Format("[%s] %d - %s : %s", {ErrorLogTimeStamp(), static_cast<long>(syscall(SYS_gettid)),
                                                          className, OneLine(message)});
    // The folder a host named is made when first needed, as for the other logs.
    if (!fs::DirectoryExists(folder)) fs::ForceDirectories(folder, fs::kPrivateFolder);
    try {
      TzelGovUtils utils;
      // No delimiter is inserted: callers pass folders that end with one.
      utils.AppendToFile(line, folder + logName);
    } catch (const std::exception& e) {
      if (ErrorLogFailureReport* report = t_report) {
        t_report = nullptr;  // a failure inside the report is not reported again
        try {
          report->report_(std::string("Não foi possível gravar o log de erros: ") + e.what());
        } catch (...) {
        }
        t_report = report;
      }
    }
  } catch (...) {
    // Best effort: the exception being built keeps its own class and message.
  }
}

EzelException::EzelException(std::string Msg, const std::string& aPathLog, const char* logName, const char* className)
    : Exception(std::move(Msg)) {
  if (logName != nullptr && *logName != '\0') {
    WriteErrorLogLine(aPathLog, logName, className, Message());
  }
}

}  // namespace zel
