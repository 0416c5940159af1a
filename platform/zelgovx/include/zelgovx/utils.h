// The utility side of our zelGovX server: XML, XPath, schema validation,
// Base64, files, paths and small text helpers. Every failure is thrown as
// zel::EOleException with a readable message.
//
// XML is always parsed with network access off and without entity
// substitution or DTD loading: device answers and host files are outside input.
// A document whose DOCTYPE declares any entity is refused outright, so no
// entity is ever expanded; schema imports are read from local files only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zelgovx/zelgovx_export.h"

namespace zel::govx {

class ZEL_GOVX_EXPORT IUtils {
 public:
  virtual ~IUtils() = default;

  // Appends `content` and "\n" to the file, creating it (mode 0600); one write()
  // on an O_APPEND descriptor, so lines from several threads never interleave.
  virtual void AppendToFile(const std::string& content, const std::string& filename) = 0;
  // Writes the whole file (temporary file and rename), mode 0600.
  virtual void SaveToFile(const std::string& content, const std::string& filename) = 0;
  // Reads the whole file as bytes.
  virtual std::string LoadFromFile(const std::string& filename) = 0;

  // Full path: "\" counts as "/"; empty gives the executable's folder; a
  // relative path is taken from the executable's folder; "." and ".." are
  // resolved by text alone. A trailing delimiter is kept.
  virtual std::string ExpandPath(const std::string& path) = 0;
  // 1: the temporary folder ($TMPDIR, else /tmp), ending with "/". Other numbers throw.
  virtual std::string GetSpecialDirectories(int folder) = 0;
  // Value of the first name=value line (lines end with CR LF, LF or CR) whose
  // name matches without ASCII letter case; the value is everything after the
  // first "=", blanks included; "" when absent.
  virtual std::string GetValueParam(const std::string& params, const std::string& name) = 0;

  // Found or not. textContent true: the text value; false: the node's XML
  // (an element with the namespace declarations it needs, an attribute as
  // name="value"). Nodes in document order. An expression whose result is no
  // node-set (count(), string()) gives its string value, not found when empty.
  // `ns`: "" or prefix declarations for the expression, xmlns:p="uri", several
  // separated by blanks (XPath 1.0 has no default namespace, so a bare
  // xmlns="uri" is refused). Invalid XML, XPath or namespace text throws.
  virtual bool XPathSelectSingleNode(const std::string& xml, const std::string& xpath, std::string& value,
                                     const std::string& ns, bool textContent) = 0;
  virtual bool XPathSelectNodes(const std::string& xml, const std::string& xpath, std::vector<std::string>& nodes,
                                const std::string& ns, bool textContent) = 0;
  // Value of the root element's attribute at that zero-based index, in
  // document order (namespace declarations are not attributes); out of range
  // throws. `ns` is checked as for the XPath functions and changes nothing.
  virtual std::string GetXMLAttributeByIndex(const std::string& xml, const std::string& ns, int index) = 0;
  // Throws with the validator's messages, one per line as "line N: text",
  // when the document does not validate. `uri` is the target namespace the
  // schema must have ("" accepts the schema's own). `xsdFileName` is a local
  // file; its imports and includes resolve against it.
  virtual void ValidateSchema(const std::string& xml, const std::string& uri, const std::string& xsdFileName) = 0;

  // Items in order, untrimmed; a final delimiter ends the last item rather
  // than starting an empty one ("a,b," gives a and b); "" gives no items.
  // The delimiter may be longer than one character; empty throws.
  virtual std::vector<std::string> ParseString(const std::string& delimitedText, const std::string& delimiter) = 0;
  // UTF-8 accented Latin letters to plain ASCII (á to a, Ç to C); combining
  // accents are dropped; every other byte is kept.
  virtual std::string RemoveAccents(const std::string& text) = 0;
  // &lt; &gt; &amp; &quot; &apos; and &#N; / &#xH; to UTF-8 characters, in one
  // pass; anything else (unknown names, invalid code points) stays as written.
  virtual std::string Unescape(const std::string& xml) = 0;
  // Left-filled with zeros to `length`; a longer text is returned unchanged.
  virtual std::string Czro(const std::string& text, int length) = 0;
  // The XML on one line, no CR or LF anywhere. Whitespace-only text beside
  // markup is dropped (unless xml:space="preserve"); line breaks inside text
  // and attribute values are written as &#10; / &#13; so the data survives;
  // CDATA becomes escaped text; line breaks in comments and processing
  // instructions become blanks. An XML declaration is written (as UTF-8) only
  // when the input had one. Invalid XML throws.
  virtual std::string CompressXml(const std::string& xml) = 0;
  // Standard alphabet with padding; CR, LF, blank and tab are skipped.
  // Anything else, a wrong length or wrong padding throws.
  virtual std::string DecodeBase64(const std::string& text) = 0;
  // The SEFAZ emulator's answers: the same decoding, tolerant of missing (or
  // partial) padding and of the URL-safe letters "-" and "_".
  virtual std::string DecodeBase64EmuladorSAT(const std::string& text) = 0;
};

ZEL_GOVX_EXPORT std::unique_ptr<IUtils> NewUtils();

}  // namespace zel::govx
