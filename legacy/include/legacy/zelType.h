// Enumerations and the event type shared by the library's components.
#pragma once

#include <functional>

namespace zel::gov {

// Environment of the government web services.
// Fixed underlying type: values read from a file may fall outside the two.
enum TAmbienteKind : int { akProducao, akHomologacao };

// Kind of an input or output file.
enum TzelFileKind { fkXML, fkTXT, fkTX2, fkCOB, fkREC, fkUnknown };

// Where the signing certificate is looked up; the ordinal is the store
// location 0 to 4.
enum TCertificadoKind { ckMemory, ckLocalMachine, ckFile, ckActiveDiretory, ckSmartCard };

// Called by the HTTP transport just before a request is sent: the transport
// object and the handle of the request about to go out (both borrowed for the
// call).
using TOnGetValidCertificate = std::function<void(void* HTTPReqResp, void* Data)>;

}  // namespace zel::gov
