// Posts one SOAP message to a web-service URL over HTTP or HTTPS (the
// suite's transport: HTTP/1.1, a Content-Length body) and returns the raw
// answer or the XML of the result element named by the caller.
//
// The server's certificate is always verified (system trust store, or
// CAFile); CRLFile adds revocation checks. The certificate hook
// (OnGetCertificate) gets the TzelHttpRequest about to go out as its Data:
// time-outs, proxy and client certificate set there reach the request.
// The body is sent as the UTF-8 it declares. Consecutive posts to the same
// host reuse the connection.
//
// Threads and calls during a call: one client may be shared. Its
// transfers take turns (one on its connection at a time); a post waits for
// its turn within its own total time-out, and fails with a time-out when
// the turn does not come. Each post works on the settings as they were
// when it began (a setter of another thread applies from the next post)
// and returns its own answer. No lock is held while the hook, a PIN
// question or a transfer runs: reading a property never waits for a post
// in progress, and hooks of posts on several threads may run at once. From
// inside its own hook or PIN question, a post reads every property; a
// setter or a Post of the same client on that thread is refused at once
// with "operação em andamento" (another thread may post, and is served).
//
// Failures: an HTTP status of 400 or more, and a SOAP 1.1 or 1.2 fault
// whatever the status, raise (a fault as EzelSoapException with its fault
// string or reason text); a redirect is followed only with the method and
// the body kept (301, 302, 307, 308) and never from https to another
// scheme; answers larger than MaxResponseSize fail. Messages never hold
// the URL's password and carry at most a short excerpt of an answer.
#pragma once

#include "legacy/zelGovExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "legacy/zelException.h"
#include "legacy/zelType.h"

namespace zel::http {
class Session;
}

namespace zel::gov {

enum SOAPInvokeOptions {
  soNoValueForEmptySOAPAction,
  soIgnoreInvalidCerts,
  soNoSOAPActionHeader,
  soAutoCheckAccessPointViaUDDI
};

// Set of SOAPInvokeOptions, one bit per ordinal.
using TSOAPInvokeOptions = std::uint8_t;
constexpr TSOAPInvokeOptions SOAPOption(SOAPInvokeOptions o) { return static_cast<TSOAPInvokeOptions>(1u << o); }

class ZEL_GOV_EXPORT TzelSOAPClient {
 public:
  TzelSOAPClient();
  virtual ~TzelSOAPClient();
  TzelSOAPClient(const TzelSOAPClient&) = delete;
  TzelSOAPClient& operator=(const TzelSOAPClient&) = delete;

  virtual bool GetRemoveBom() const { return Locked(FRemoveBOM); }
  virtual void SetRemoveBom(bool aValue) { Store(FRemoveBOM, aValue); }
  virtual std::string GetLastResponse() const { return Locked(FLastResponse); }
  virtual void SetLastResponse(const std::string& aValue) { Store(FLastResponse, aValue); }
  virtual std::string GetResultTag() const { return Locked(FResultTag); }
  virtual std::string GetTargetNamespace() const { return Locked(FTargetNamespace); }
  virtual std::string GetURL() const { return Locked(FURL); }
  virtual TOnGetValidCertificate GetOnGetCertificate() const { return Locked(FOnGetCertificate); }
  virtual TSOAPInvokeOptions GetInvokeOptions() const { return Locked(FInvokeOptions); }
  virtual std::string GetSOAPAction() const;
  virtual void SetContentTypeUTF8(const std::string& aValue) { Store(FContentTypeUTF8, aValue); }
  virtual void SetSOAPAction(const std::string& aValue) { Store(FSoapAction, aValue); }
  virtual void SetResultTag(const std::string& aValue) { Store(FResultTag, aValue); }
  virtual void SetTargetNamespace(const std::string& aValue) { Store(FTargetNamespace, aValue); }
  // Splits and stores the URL; only http and https are accepted.
  virtual void SetURL(const std::string& aValue) { InitURL(aValue); }
  virtual void SetOnGetCertificate(TOnGetValidCertificate aValue) { Store(FOnGetCertificate, std::move(aValue)); }
  // soIgnoreInvalidCerts is kept but changes nothing: certificates are always checked.
  virtual void SetInvokeOptions(TSOAPInvokeOptions aValue) { Store(FInvokeOptions, aValue); }
  virtual std::string GetSOAPActionHeader() const;
  // The first child of the result element, or the text itself when there
  // is none; a SOAP fault raises EzelSoapException with its text, and text
  // that is not XML EzelException "Não foi possível carregar o XML: "
  // followed by an excerpt of it.
  virtual std::string GetResult(const std::string& aText);

  // Posts and returns the answer, or GetResult of it when ResultTag is set.
  virtual std::string Post(const std::string& aXML);
  // With aRetry, posts once more when the first try found no connection
  // (or lost it before anything went out); a request the server may have
  // seen is never repeated, nor is a key, PIN or certificate failure.
  virtual std::string Post(const std::string& aXML, bool aRetry);

  std::string GetContentTypeUTF8() const { return Locked(FContentTypeUTF8); }
  // Content type of the last answer.
  std::string ContentType() const { return Locked(FContentType); }
  std::string MimeBoundary() const { return Locked(FMimeBoundary); }
  std::string URLHost() const { return Locked(FURLHost); }
  std::string URLSite() const { return Locked(FURLSite); }
  std::int32_t URLPort() const { return Locked(FURLPort); }
  std::int32_t URLScheme() const { return Locked(FURLScheme); }

  // Trust anchors (PEM file) instead of the system store; a CRL file (PEM)
  // checked against the server's chain.
  void SetCAFile(const std::string& aValue) { Store(FCAFile, aValue); }
  void SetCRLFile(const std::string& aValue) { Store(FCRLFile, aValue); }
  // Largest answer accepted, in bytes after decoding; 0: the transport's
  // default (64 MiB).
  void SetMaxResponseSize(std::size_t aValue) { Store(FMaxResponseSize, aValue); }
  std::size_t GetMaxResponseSize() const { return Locked(FMaxResponseSize); }

 protected:
  virtual void SetURLSite(const std::string& aValue) { Store(FURLSite, aValue); }
  virtual void SetURLHost(const std::string& aValue) { Store(FURLHost, aValue); }
  virtual void InitURL(const std::string& aValue);
  virtual void CheckContentType();
  // Posts the body and returns the answer.
  virtual std::string Send(const std::string& aBody);

  std::uint8_t FBindingType = 1;
  TSOAPInvokeOptions FInvokeOptions = SOAPOption(soAutoCheckAccessPointViaUDDI);
  std::int32_t FURLPort = 443;
  std::string FURL;
  std::string FUserName, FPassword;
  std::string FURLHost;
  std::string FProxy;
  std::string FContentType;
  std::string FAgent = "Vantrel SOAP Connector 1.2";
  std::string FURLSite;
  std::int32_t FURLScheme = 4;
  std::string FSoapAction;
  std::string FProxyByPass;
  std::string FMimeBoundary;
  std::uint32_t FMaxSinglePostSize = 32768;
  // Milliseconds; 0 takes the transport's default (see TzelHttpRequest):
  // never "no limit", so a stalled server cannot freeze the caller.
  std::uint32_t FReceiveTimeout = 0, FSendTimeout = 0, FConnectTimeout = 0;
  std::uint32_t FTotalTimeout = 0;  // the whole post
  TOnGetValidCertificate FOnGetCertificate;
  std::string FResultTag = ".//soap:Body/*/*";
  std::string FTargetNamespace;
  std::string FContentTypeUTF8 = "application/soap+xml; charset=\"utf-8\"";
  std::string FLastResponse;
  bool FRemoveBOM = false;
  std::string FCAFile, FCRLFile;
  std::size_t FMaxResponseSize = 0;
  // Whether the last Send got its request out (retrying is unsafe then);
  // a post decides on its own call's, kept by its thread.
  bool FRequestSent = false;
  // Whether the last Send failed for want of a connection before anything
  // went out: the one failure a retry may follow (never a key, PIN or
  // certificate failure, which it would repeat).
  bool FConnectionFailed = false;
  // Guards the fields for a moment, never while a caller's code or a
  // transfer runs.
  mutable std::recursive_mutex FLock;
  // Throws "operação em andamento" on the thread of a hook or PIN question
  // of this client's own post.
  void RefuseFromCallback() const;
  template <typename T>
  T Locked(const T& aField) const {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    return aField;
  }
  template <typename T, typename V>
  void Store(T& aField, V&& aValue) {
    RefuseFromCallback();
    std::lock_guard<std::recursive_mutex> hold(FLock);
    aField = std::forward<V>(aValue);
  }

 private:
  // The envelope of an answer: the root part of a multipart one.
  std::string Envelope(const std::string& aText, const std::string& aContentType) const;
  // The content type of the answer of this thread's post, or of the last.
  std::string CallContentType() const;
  // Raises EzelSoapException when the envelope holds a SOAP fault.
  void CheckFault(const std::string& aEnvelope) const;

  std::unique_ptr<zel::http::Session> FSession;
};

}  // namespace zel::gov
