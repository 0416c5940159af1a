// Free functions shared by the component, its print side, its TX2 converter,
// the COM control and the set-up wizard: SAT answers, the field reader, the
// states of Brazil, XML text helpers, folders and paths, the shared zelGovX
// utility object and the schema-version texts.
#pragma once

#include "cfesat/zelCFeSatExport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cfesat/zelCFeSatType.h"
#include "zel/platform/strings.h"

namespace zel {

class TzelGovUtils;

using TStringArray = std::vector<std::string>;

// SAT answer ---------------------------------------------------------------

// The driver's answer as text. Normally UTF-8; with aEmulador the bytes are
// text of the system code page. Bytes that are not valid UTF-8 are read as
// windows-1252 rather than dropped, so no answer (or signed coupon) is lost.
ZEL_CFESAT_EXPORT std::string TrataRespostaDLL(const char* aResposta, bool aEmulador);

// Field aCampo (from 1) of a "|"-separated answer, or "" when empty or absent.
ZEL_CFESAT_EXPORT std::string RetornaCampoRespostaSAT(const std::string& aResposta, TRetornoEnviarCancelarVenda aCampo);

// TzelStringParse, the reader of delimiter-separated text, is zel/platform/strings.h's.

// States of Brazil ----------------------------------------------------------

ZEL_CFESAT_EXPORT TStringArray GetListaUFs();
// IBGE code of the state; letter case ignored.
ZEL_CFESAT_EXPORT int GetCodigoUF(const std::string& aUF);

// Text ----------------------------------------------------------------------

// Escapes the five XML specials, leaving entities already present intact.
ZEL_CFESAT_EXPORT std::string EscaparCaracteresEspeciaisXml(const std::string& aTexto);
// A value placed in XML as text: every one of the five characters escaped,
// each "&" included, so text that looks like an entity arrives as written.
ZEL_CFESAT_EXPORT std::string EscaparTextoXml(const std::string& aTexto);
// True when every character is 0-9 ("" included).
ZEL_CFESAT_EXPORT bool StringNumerica(const std::string& aTexto);
// Exactly 14 ASCII digits.
ZEL_CFESAT_EXPORT bool CnpjValido(std::string_view aCnpj);
// Exactly 44 ASCII digits: the only form of an access key that may name a file.
ZEL_CFESAT_EXPORT bool ChaveAcessoValida(std::string_view aChave);
// True when aTrecho occurs in aTexto, ASCII letter case ignored.
ZEL_CFESAT_EXPORT bool ContemSemCaixa(std::string_view aTexto, std::string_view aTrecho);

// Fills a template: each "%s" takes the next argument in order (none left:
// empty text), "%%" gives "%". Nothing else is interpreted.
ZEL_CFESAT_EXPORT std::string PreencherTemplate(const std::string& aTemplate, const std::vector<std::string>& aArgs);
// The content of every element "codigo", "senha" and "proxy_senha" (local
// name, any letter case; CDATA, comments and child elements included)
// replaced by "********"; every other byte stays as written (attributes of
// those names are not element text). Text that does not parse as XML keeps
// only its self-contained tags: every other run of text is masked.
ZEL_CFESAT_EXPORT std::string MascararSegredosRede(const std::string& aXml);

// XPath and tags --------------------------------------------------------------

ZEL_CFESAT_EXPORT int GetNumNotasXPath(const std::string& aXml);
ZEL_CFESAT_EXPORT std::string getXmlNotaXPath(int aIndex, const std::string& aXml, const std::string& aElemento);
// Plain text search, no parsing; aIndex has no effect.
ZEL_CFESAT_EXPORT std::string GetValueTag(const std::string& aTag, const std::string& aTexto,
                                          const std::string& aTagPai = "", int aIndex = 0);
ZEL_CFESAT_EXPORT std::string getIDNotaXPath(const std::string& aXml, bool aCompleto);
ZEL_CFESAT_EXPORT std::string getchCancNotaXPath(const std::string& aXml, bool aCompleto);

// Folders and paths -----------------------------------------------------------

ZEL_CFESAT_EXPORT bool zelDirectoryExists(const std::string& aPath);
// Appends "/" to a non-empty path that does not end with a delimiter.
ZEL_CFESAT_EXPORT void FixSlash(std::string& aPath);
// Folder of the executable, ending with "/".
ZEL_CFESAT_EXPORT std::string GetActualDir();
ZEL_CFESAT_EXPORT std::string ExpandPath(const std::string& aPath);
ZEL_CFESAT_EXPORT std::string ExpandPathFull(const std::string& aPath);
// "YYYY-MM-DD-HH-NN-SS-Z[-session]-name.ext", after a 1 ms wait.
ZEL_CFESAT_EXPORT std::string GetLogFileNameSAT(const std::string& aNome, const std::string& aNumeroSessao,
                                                const std::string& aExtensao);

// Batch of CF-e XML texts -------------------------------------------------------

// Number of "<CFe" in the batch; each search resumes nine characters after
// the previous hit.
ZEL_CFESAT_EXPORT int GetNumCFes(const std::string& aLote);
// The aIndex-th "<CFe" through the first "</CFe>" after it; "" when there are
// fewer or no closing tag. Searches from the start on every call: to walk a
// whole batch use ForEachCFe or GetCFes.
ZEL_CFESAT_EXPORT std::string GetCFeByIndex(int aIndex, const std::string& aLote);
// Calls aVisitar(i, GetCFeByIndex(i, aLote)) for i from 0 to
// GetNumCFes(aLote) - 1, in one pass over the batch (time linear in its size).
// The text given points into aLote and is valid only during the call; an
// exception thrown by aVisitar stops the walk and passes on.
ZEL_CFESAT_EXPORT void ForEachCFe(std::string_view aLote, const std::function<void(int, std::string_view)>& aVisitar);
// All CF-e of the batch in order, as ForEachCFe gives them.
ZEL_CFESAT_EXPORT TStringArray GetCFes(const std::string& aLote);
// Test hook: bytes looked at by this thread's batch searches so far.
std::uint64_t TEST_BytesExaminadosLote();
// The access key of a sale or cancellation: the 44 characters after "CFe" in
// the Id of the document's first infCFe, read from the parsed document.
// Throws EzelCFeSatGetChaveXmlException when there is none.
ZEL_CFESAT_EXPORT std::string GetChaveXml(const std::string& aXml);
// The key of the sale a cancellation cancels (its chCanc, read the same
// way); "" when there is none.
ZEL_CFESAT_EXPORT std::string GetChaveCanceladaXml(const std::string& aXml);

// Shared objects and schema version ----------------------------------------------

// The process-wide utility object, created once (thread-safe) on first use.
ZEL_CFESAT_EXPORT TzelGovUtils& GetGovUtils();
ZEL_CFESAT_EXPORT std::string VersaoEsquemaToStr(TVersaoEsquema aVersao);
ZEL_CFESAT_EXPORT TVersaoEsquema StrToVersaoEsquema(const std::string& aVersao);

}  // namespace zel
