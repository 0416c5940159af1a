// The transport's text rules: content types, multipart bodies, masking of
// credentials and excerpts.
#include "zel/platform/http_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zel::http {
namespace {

TEST(ContentTypeTest, MediaTypeAndParameters) {
  struct Case {
    std::string text, media, boundary, start;
  };
  const std::vector<Case> cases = {
      {"multipart/related; boundary=\"uuid:abc;def\"", "multipart/related", "uuid:abc;def", ""},
      {"Multipart/Related;type=\"application/xop+xml\";boundary=abc;start=\"<r>\"", "multipart/related", "abc", "<r>"},
      {"multipart/related; BOUNDARY = plain ; start=<r>", "multipart/related", "plain", "<r>"},
      {"multipart/related; boundary=\"a\\\"b\\\\c\"", "multipart/related", "a\"b\\c", ""},
      {"multipart/related; boundary=\"unclosed;x", "multipart/related", "unclosed;x", ""},
      {"multipart/related; boundary=", "multipart/related", "", ""},
      {"multipart/related; ;; novalue; boundary=b", "multipart/related", "b", ""},
      {" TEXT/HTML ; charset=utf-8", "text/html", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ContentType t = ParseContentType(c.text);
    EXPECT_EQ(c.media, t.mediaType);
    EXPECT_EQ(c.boundary, t.Param("boundary"));
    EXPECT_EQ(c.start, t.Param("start"));
  }
}

TEST(MultipartTest, PartsRootAndLineEnds) {
  const std::string crlf =
      "preamble\r\n--b\r\nContent-ID: <a>\r\n\r\nprimeira\r\n--b\r\ncontent-id: <r>\r\nX-Dobra: um\r\n dois\r\n\r\n"
      "<e/>\r\n--b--\r\nepílogo";
  std::vector<MimePart> parts = SplitMultipart(crlf, "b");
  ASSERT_EQ(2u, parts.size());
  EXPECT_EQ("primeira", parts[0].body);
  EXPECT_EQ("<e/>", parts[1].body);
  EXPECT_EQ("um dois", parts[1].Header("X-Dobra"));
  EXPECT_EQ(&parts[1], RootPart(parts, ParseContentType("multipart/related; boundary=b; start=\"<r>\"")));
  EXPECT_EQ(&parts[0], RootPart(parts, ParseContentType("multipart/related; boundary=b")));

  std::vector<MimePart> lf = SplitMultipart("--b\nA: 1\n\ncorpo\n--b--\n", "b");
  ASSERT_EQ(1u, lf.size());
  EXPECT_EQ("corpo", lf[0].body);
  EXPECT_EQ("1", lf[0].Header("a"));

  EXPECT_TRUE(SplitMultipart(crlf, "").empty());
  EXPECT_TRUE(SplitMultipart(crlf, "outra").empty());
  EXPECT_EQ(nullptr, RootPart({}, ContentType{}));
  // Without its closing line the parts found are kept.
  EXPECT_EQ(1u, SplitMultipart("--b\r\n\r\nx", "b").size());
  EXPECT_EQ(3u, SplitMultipart("--b\r\n\r\n1\r\n--b\r\n\r\n2\r\n--b\r\n\r\n3\r\n--b\r\n\r\n4", "b", 3).size());
}

TEST(MaskTest, CredentialsAndSecrets) {
  struct Case {
    std::string text, masked;
  };
  const std::vector<Case> cases = {
      {"https://user:pass@host/ws", "https://***@host/ws"},
      {"falha em https://u:p%40ss@h:8443/x?y=1 e http://a:b@c", "falha em https://***@h:8443/x?y=1 e http://***@c"},
      {"'https://u:@h/'", "'https://***@h/'"},
      // A user-info without ":" may be a token: all of it goes.
      {"https://user@host/ws", "https://***@host/ws"},
      {"Servidor SMTP inválido: smtp://MAILPWx77@127.0.0.1:1/x", "Servidor SMTP inválido: smtp://***@127.0.0.1:1/x"},
      {"smtp://MAIL@PW@h", "smtp://***@h"},
      {"https://tok@host/ws?mail=a@b", "https://***@host/ws?mail=a@b"},
      {"https://host/ws?mail=a@b", "https://host/ws?mail=a@b"},
      {"sem url: a@b", "sem url: a@b"},
      // A password may hold any of "/?#@".
      {"falhou: smtp://loja:Se/gr?e#d@o@127.0.0.1:587 recusou", "falhou: smtp://***@127.0.0.1:587 recusou"},
      {"https://u:a/b@[::1]:8443/ws?x=1", "https://***@[::1]:8443/ws?x=1"},
      // Only the user-info goes: a short password does not garble the rest.
      {"https://a:p@127.0.0.1/p?p=127 p", "https://***@127.0.0.1/p?p=127 p"},
      {"https://a:127@127.0.0.1:127/", "https://***@127.0.0.1:127/"},
      // Where a path holds ":" and "@" it cannot be told from a password.
      {"https://host:443/a:b@c", "https://***@c"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.masked, MaskCredentials(c.text)) << c.text;
  // The caller's own URLs and proxy strings are masked whole, whatever their
  // password holds; a text that merely equals a password stays.
  const std::string proxy = "loja:se nh'a@proxy.local:3128";
  EXPECT_EQ("Unsupported proxy syntax in '***@proxy.local:3128' (se nh'a)",
            MaskCredentials("Unsupported proxy syntax in '" + proxy + "' (se nh'a)", {"", proxy}));
  const std::string url = "https://u:um dois@h/ws";
  EXPECT_EQ("x https://***@h/ws y", MaskCredentials("x " + url + " y", {url}));
  const std::string token = "smtp://tok en@h:1";
  EXPECT_EQ("x smtp://***@h:1 y", MaskCredentials("x " + token + " y", {token}));
  // "[]" is no IPv6 literal.
  for (const char* text : {"[]", "[]:80", "[", "]:80", ":80", "h:", "h:8a"}) EXPECT_FALSE(IsHostAndPort(text)) << text;
  for (const char* text : {"h", "h:80", "[::1]", "[::1]:8443", "127.0.0.1:1"}) EXPECT_TRUE(IsHostAndPort(text)) << text;
}

// Generated passwords in generated URLs and proxy strings: whatever the
// password holds and whatever the host looks like or is followed by, no
// piece of the password is left, given as the caller's URL or found in
// free text.
TEST(MaskTest, AnyUserInfoIsHiddenWhateverFollowsIt) {
  std::mt19937 random(53);
  const std::vector<std::string> alphabet = {"a", "Z", "9", "@",   "/", "?", "#", ":", ";",  ",", " ", "'", "\"",
                                             "<", ">", "%", "%40", "[", "]", "ç", "ã", "\t", "=", "&", "+", "\\"};
  const std::vector<std::string> hosts = {"127.0.0.1",      "açaí.com.br", "",  "[::1]",          "[::1]:8443",
                                          "smtp.x.com:587", " smtp.x.com", "h", "xn--aa-xyz.com", "[fe80::1%25eth0]"};
  const std::vector<std::string> tails = {"",   "/ws", "?x=1", "#f", ";x", ",backup", " recusou", "'",
                                          "\"", ">",   ")",    "ç",  "@",  ":",       "/a:b@c"};
  const std::vector<std::string> schemes = {"https://", "smtp://", "http://", ""};
  auto piece = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += alphabet[random() % alphabet.size()];
    return out;
  };
  for (int i = 0; i < 5000; ++i) {
    // Marked pieces: any of them left over shows a leak.
    const std::string password = "Pw1" + piece(random() % 4) + "Mid2" + piece(random() % 4) + "End3";
    const std::string scheme = schemes[random() % schemes.size()];
    const std::string url = scheme + "user:" + password + "@" + hosts[random() % hosts.size()];
    const std::string text = "Falha em '" + url + tails[random() % tails.size()] + "' (motivo)";
    std::vector<std::string> given = {url};
    const bool plainPassword = password.find_first_of(" \t'\"<>") == std::string::npos;
    for (bool withGiven : {true, false}) {
      if (!withGiven && (!plainPassword || scheme.empty())) continue;  // free text ends a URL at those
      std::string masked = MaskCredentials(text, withGiven ? given : std::vector<std::string>{});
      for (const char* mark : {"Pw1", "Mid2", "End3"}) {
        ASSERT_EQ(std::string::npos, masked.find(mark)) << text << "\n" << masked;
      }
      ASSERT_NE(std::string::npos, masked.find("***@")) << text << "\n" << masked;
    }
  }
}

TEST(ExcerptTest, ShortTextStaysLongTextIsCutOnACharacter) {
  EXPECT_EQ("abc", Excerpt("abc", 3));
  EXPECT_EQ("ab[...] (4 bytes)", Excerpt("abcd", 2));
  // "ç" is two bytes: never cut in half.
  EXPECT_EQ("a[...] (5 bytes)", Excerpt("açbc", 2));
  // Appended, not built with +: GCC 12 then warns wrongly about the copy.
  std::string longo(kExcerptBytes, 'x');
  longo.append("[...] (100000 bytes)");
  EXPECT_EQ(longo, Excerpt(std::string(100000, 'x')));
}

}  // namespace
}  // namespace zel::http
