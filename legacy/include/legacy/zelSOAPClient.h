// Posts one SOAP message to a web-service URL over HTTP or HTTPS (libcurl,
// HTTP/1.1, a Content-Length body) and returns the raw answer, the XML of the
// result element named by the caller, or the SOAP fault text.
//
// The server's certificate is always verified (system trust store, or
// CAFile); CRLFile adds revocation checks. A client certificate comes from
// the certificate hook (OnGetCertificate), which fills the TzelHttpRequest
// passed as its Data. The body is sent as the UTF-8 it declares.
#pragma once

#include <cstdint>
#include <string>

#include "legacy/zelException.h"
#include "legacy/zelType.h"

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

class TzelSOAPClient {
 public:
  TzelSOAPClient();
  virtual ~TzelSOAPClient();
  TzelSOAPClient(const TzelSOAPClient&) = delete;
  TzelSOAPClient& operator=(const TzelSOAPClient&) = delete;

  virtual bool GetRemoveBom() const { return FRemoveBOM; }
  virtual void SetRemoveBom(bool aValue) { FRemoveBOM = aValue; }
  virtual std::string GetLastResponse() const { return FLastResponse; }
  virtual void SetLastResponse(const std::string& aValue) { FLastResponse = aValue; }
  virtual std::string GetResultTag() const { return FResultTag; }
  virtual std::string GetTargetNamespace() const { return FTargetNamespace; }
  virtual std::string GetURL() const { return FURL; }
  virtual TOnGetValidCertificate GetOnGetCertificate() const { return FOnGetCertificate; }
  virtual TSOAPInvokeOptions GetInvokeOptions() const { return FInvokeOptions; }
  virtual std::string GetSOAPAction() const;
  virtual void SetContentTypeUTF8(const std::string& aValue) { FContentTypeUTF8 = aValue; }
  virtual void SetSOAPAction(const std::string& aValue) { FSoapAction = aValue; }
  virtual void SetResultTag(const std::string& aValue) { FResultTag = aValue; }
  virtual void SetTargetNamespace(const std::string& aValue) { FTargetNamespace = aValue; }
  // Splits and stores the URL; only http and https are accepted.
  virtual void SetURL(const std::string& aValue) { InitURL(aValue); }
  virtual void SetOnGetCertificate(TOnGetValidCertificate aValue) { FOnGetCertificate = std::move(aValue); }
  // soIgnoreInvalidCerts is kept but changes nothing: certificates are always checked.
  virtual void SetInvokeOptions(TSOAPInvokeOptions aValue) { FInvokeOptions = aValue; }
  virtual std::string GetSOAPActionHeader() const;
  virtual std::string GetResult(const std::string& aText);

  // Posts and returns the answer, or GetResult of it when ResultTag is set.
  virtual std::string Post(const std::string& aXML);
  // With aRetry, posts once more when the first try failed before the
  // request went out; a request the server may have seen is never repeated.
  virtual std::string Post(const std::string& aXML, bool aRetry);

  const std::string& GetContentTypeUTF8() const { return FContentTypeUTF8; }
  // Content type of the last answer.
  const std::string& ContentType() const { return FContentType; }
  const std::string& MimeBoundary() const { return FMimeBoundary; }
  const std::string& URLHost() const { return FURLHost; }
  const std::string& URLSite() const { return FURLSite; }
  std::int32_t URLPort() const { return FURLPort; }
  std::int32_t URLScheme() const { return FURLScheme; }

  // Trust anchors (PEM file) instead of the system store; a CRL file (PEM)
  // checked against the server's chain.
  void SetCAFile(const std::string& aValue) { FCAFile = aValue; }
  void SetCRLFile(const std::string& aValue) { FCRLFile = aValue; }

 protected:
  virtual void SetURLSite(const std::string& aValue) { FURLSite = aValue; }
  virtual void SetURLHost(const std::string& aValue) { FURLHost = aValue; }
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
  // Milliseconds; 0 leaves the library's default.
  std::uint32_t FReceiveTimeout = 0, FSendTimeout = 0, FConnectTimeout = 0;
  TOnGetValidCertificate FOnGetCertificate;
  std::string FResultTag = ".//soap:Body/*/*";
  std::string FTargetNamespace;
  std::string FContentTypeUTF8 = "application/soap+xml; charset=\"utf-8\"";
  std::string FLastResponse;
  bool FRemoveBOM = false;
  std::string FCAFile, FCRLFile;
  // Whether the last Send got its request out (retrying is unsafe then).
  bool FRequestSent = false;
};

}  // namespace zel::gov
