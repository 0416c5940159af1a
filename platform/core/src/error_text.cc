/*
 * Maps an errno value to a fixed Portuguese phrase for use inside a longer message, keeping no
 * state between calls.
 */
#include "error_text.h"

#include <cerrno>

namespace zel::detail {

// The value is a parameter, so callers can save errno before cleanup calls change it.
std::string SystemErrorText(int error) {
  switch (error) {
    case ENOENT: return "arquivo ou pasta inexistente";
    case EACCES: return "permissão negada";
    case EPERM: return "operação não permitida";
    case EISDIR: return "é uma pasta";
    case ENOTDIR: return "parte do caminho não é uma pasta";
    case EEXIST: return "o arquivo já existe";
    case ENOTEMPTY: return "a pasta não está vazia";
    case ENOSPC: return "não há espaço livre no dispositivo";
    case EDQUOT: return "cota de disco excedida";
    case EFBIG: return "arquivo grande demais";
    case EROFS: return "sistema de arquivos somente para leitura";
    case ENAMETOOLONG: return "nome de arquivo longo demais";
    case ELOOP: return "links simbólicos demais no caminho";
    case EMFILE: return "arquivos abertos demais no processo";
    case ENFILE: return "arquivos abertos demais no sistema";
    case EIO: return "erro de entrada e saída";
    case EBUSY: return "recurso ocupado";
    case ETXTBSY: return "arquivo de programa em uso";
    case EXDEV: return "a origem e o destino estão em sistemas de arquivos diferentes";
    // Also given without a failed call: fs.cc passes EINVAL for names holding a NUL.
    case EINVAL: return "argumento inválido";
    case ENOMEM: return "memória insuficiente";
    case EINTR: return "operação interrompida";
    // On Linux EWOULDBLOCK has the same value, so a separate case for it would not compile.
    case EAGAIN: return "recurso temporariamente indisponível";
    case 0: return "erro desconhecido";
    // The number stays visible for codes without a phrase: 32 gives "erro do sistema 32".
    default: return "erro do sistema " + std::to_string(error);
  }
}

}  // namespace zel::detail
