// Which links reach the system browser: web links to other machines only,
// however a browser would read the host.

#include "core/http/web_link.h"

#include <gtest/gtest.h>

namespace trellick {
namespace {

TEST(WebLink, LinksToThisComputerOrWithUserInformationAreRefused) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"http://[::1]:1455/cancel", kLocalLinkText},
      {"http://[0:0:0:0:0:0:0:1]/", kLocalLinkText},
      {"http://[::]/", kLocalLinkText},
      {"http://[::ffff:127.0.0.1]:1455/cancel", kLocalLinkText},
      {"http://[::ffff:7f00:1]/", kLocalLinkText},
      {"http://127.0.0.1:1455/cancel", kLocalLinkText},
      {"https://127.200.3.4/", kLocalLinkText},
      {"http://0.0.0.0:1455/cancel", kLocalLinkText},
      // The forms a browser reads as 127.0.0.1.
      {"http://127.1:1455/cancel", kLocalLinkText},
      {"http://2130706433/", kLocalLinkText},
      {"http://0x7f.0.0.1/", kLocalLinkText},
      {"http://0177.0.0.1/", kLocalLinkText},
      {"http://127.1./", kLocalLinkText},
      {"http://%31%32%37.0.0.1/", kLocalLinkText},
      {"http://localhost:1455/cancel", kLocalLinkText},
      {"HTTP://LocalHost./", kLocalLinkText},
      {"http://app.localhost/", kLocalLinkText},
      {"http://%6cocalhost/", kLocalLinkText},
      {"http://%EF%BD%8C%EF%BD%8F%EF%BD%83%EF%BD%81%EF%BD%8C%EF%BD%88%EF%BD%8F%EF%BD%93%EF%BD%94/",
       kLocalLinkText},                                               // full-width "localhost"
      {"http://127%E3%80%820%E3%80%820%E3%80%821/", kLocalLinkText},  // ideographic full stops
      {"http://%F0%9D%90%A5ocalhost/", kLocalLinkText},               // a mathematical bold "l"
      {"https://user:secret@example.com/", kUserInfoLinkText},
      {"https://example.com@127.0.0.1/", kUserInfoLinkText},
      {"https://@example.com/", kUserInfoLinkText},
      // Ends in a number but is no address: a browser refuses the URL.
      {"http://1.2.3.4.5/", kNotWebUrlText},
      {"http://256.0.0.1/", kNotWebUrlText},
      {"http://example.09/", kNotWebUrlText},
      {"http://[v1.x]/", kNotWebUrlText},
      // Read past the address, as a browser reads them.
      {"http://10.0.0.1a/", kNotWebUrlText},
      {"http://127.0.0.1./", kNotWebUrlText},
      {"http://[2001:db8::1]x/", kNotWebUrlText},
      // Raw non-ASCII is refused as before.
      {"http://\xef\xbd\x8clocalhost/", kNotWebUrlText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<std::string> link = web_link_text(c.url);
    ASSERT_FALSE(link) << *link;
    EXPECT_EQ(link.error(), c.error);
  }
}

TEST(WebLink, OtherHostsAreOpenedAsWritten) {
  struct Case {
    const char* url;
    const char* opened;
  };
  const Case cases[] = {
      {"https://example.com/news", "https://example.com/news"},
      {"http://128.0.0.1/", "http://128.0.0.1/"},
      {"http://[2001:db8::1]/", "http://[2001:db8::1]/"},
      {"http://[::ffff:8.8.8.8]/", "http://[::ffff:8.8.8.8]/"},
      {"https://localhost.example.com/", "https://localhost.example.com/"},
      {"https://mylocalhost/", "https://mylocalhost/"},
      {"https://127.example/", "https://127.example/"},
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
      {"https://b%C3%BCcher.example/", "https://b%C3%BCcher.example/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<std::string> link = web_link_text(c.url);
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(*link, c.opened);
  }
}

TEST(WebLink, HostsEndingInANumberReadAsABrowserReadsThem) {
  struct Case {
    const char* name;
    std::optional<uint32_t> address;  // nothing: a plain name
    bool refused;
  };
  const Case cases[] = {
      {"example.com", std::nullopt, false},
      {"1.2.3.4", 0x01020304, false},
      {"1.2.3.4.", 0x01020304, false},
      {"1.2.3", 0x01020003, false},
      {"1.65535", 0x0100ffff, false},
      {"4294967295", 0xffffffff, false},
      {"0x", 0, false},
      {"0xffffffff", 0xffffffff, false},
      {"010.0.0.1", 0x08000001, false},
      {"4294967296", std::nullopt, true},
      {"1.2.65536", std::nullopt, true},
      {"08.0.0.1", std::nullopt, true},
      {"1.2.3.4.5", std::nullopt, true},
      {"a.0x1g", std::nullopt, false},
      {"a.1", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<uint32_t>> read = browser_ipv4_host(c.name);
    ASSERT_EQ(!read, c.refused);
    if (read) {
      EXPECT_EQ(*read, c.address);
    }
  }
}

}  // namespace
}  // namespace trellick
