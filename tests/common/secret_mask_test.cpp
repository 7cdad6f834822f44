// The one masking of secrets: every form a password is written in, the
// password elements of a trace, addresses and proxy lines.
#include "common/secret_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenlar {
namespace {

TEST(SecretMaskTest, MasksEveryFormOfAPassword) {
  const SecretMask mask({"S3nh@&Forte<1", "a b+c%d"});
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      // As typed, anywhere in a text, more than once.
      {"senha recebida: S3nh@&Forte<1", "senha recebida: ********"},
      {"S3nh@&Forte<1/S3nh@&Forte<1", "********/********"},
      // XML-escaped by name, by decimal or hex reference, in any mix.
      {"<p>S3nh@&amp;Forte&lt;1</p>", "<p>********</p>"},
      {"S3nh@&#38;Forte&#x3C;1", "********"},
      {"S3nh&#64;&#x26;Forte&#60;1", "********"},
      // Inside CDATA, and split where a CDATA section cannot hold "]]>".
      {"<![CDATA[S3nh@&Forte<1]]>", "<![CDATA[********]]>"},
      {"S3nh@&For]]><![CDATA[te<1", "********"},
      // Percent-encoded, either case, a blank as "+" or "%20".
      {"senha=S3nh%40%26Forte%3C1", "senha=********"},
      {"senha=S3nh%40%26Forte%3c1", "senha=********"},
      {"x=a+b%2Bc%25d&y=a%20b%2bc%25d", "x=********&y=********"},
      // Inside the excerpt of a reply that cannot be read.
      {"Line: 1\r\n<senha>S3nh@&amp;Forte&lt;1</senha", "Line: 1\r\n<senha>********</senha"},
      // Near misses stay.
      {"S3nh@&Forte<", "S3nh@&Forte<"},
      {"S3nh@&amp Forte<1", "S3nh@&amp Forte<1"},
      {"S3nh@%2Forte<1", "S3nh@%2Forte<1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.text), c.masked) << c.text;
}

TEST(SecretMaskTest, LongerSecretWinsAndEmptyMasksNothing) {
  const SecretMask mask({"abc", "", "abcdef"});
  EXPECT_EQ(mask("abcdef abc ab"), "******** ******** ab");
  EXPECT_EQ(SecretMask()("abc"), "abc");
}

TEST(WithoutCredentialsTest, MasksWhatStandsBeforeTheAt) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:pass@host/x", "https://********@host/x"},
      {"https://a@b@host:443/x?y=@", "https://********@host:443/x?y=@"},
      {"https://host/x?user=a@b", "https://host/x?user=a@b"},
      {"not an address", "not an address"},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(without_credentials(url), masked) << url;
}

TEST(WithoutProxyCredentialsTest, MasksTheFieldInAnyCase) {
  EXPECT_EQ(without_proxy_credentials("POST / HTTP/1.1\r\nproxy-AUTHORIZATION: Basic dTpw\r\n"
                                      "Host: h\r\n"),
            "POST / HTTP/1.1\r\nProxy-Authorization: ********\r\nHost: h\r\n");
}

TEST(MaskPasswordsTest, HidesBothPasswordsWhateverTheirForm) {
  struct Case {
    std::string body;
    std::string masked;
  };
  const Case cases[] = {
      // Plain and with a type attribute.
      {"<senhaFarmacia>abc</senhaFarmacia>", "<senhaFarmacia>********</senhaFarmacia>"},
      {R"(<senhaVendedor xsi:type="xsd:string">a long password</senhaVendedor>)",
       R"(<senhaVendedor xsi:type="xsd:string">********</senhaVendedor>)"},
      // A '>' inside an attribute value does not end the tag.
      {R"(<senhaFarmacia note="a>b">x</senhaFarmacia>)",
       R"(<senhaFarmacia note="a>b">********</senhaFarmacia>)"},
      // Prefixed names, escaped content, CDATA holding what looks like an end tag.
      {"<ns1:senhaFarmacia>&lt;p&amp;w&gt;</ns1:senhaFarmacia>",
       "<ns1:senhaFarmacia>********</ns1:senhaFarmacia>"},
      {"<senhaVendedor><![CDATA[a</senhaVendedor>b]]></senhaVendedor >",
       "<senhaVendedor>********</senhaVendedor >"},
      // Empty content gets the same mask; an empty element stays as it is.
      {"<senhaFarmacia></senhaFarmacia>", "<senhaFarmacia>********</senhaFarmacia>"},
      {R"(<senhaFarmacia xsi:nil="true"/><b>1</b>)", R"(<senhaFarmacia xsi:nil="true"/><b>1</b>)"},
      // Other elements, look-alike names and both in one document.
      {"<senhaFarmaciaX>k</senhaFarmaciaX><usuarioFarmacia>u</usuarioFarmacia>",
       "<senhaFarmaciaX>k</senhaFarmaciaX><usuarioFarmacia>u</usuarioFarmacia>"},
      {"<m><senhaFarmacia>p1</senhaFarmacia><senhaVendedor>p2</senhaVendedor></m>",
       "<m><senhaFarmacia>********</senhaFarmacia><senhaVendedor>********</senhaVendedor></m>"},
      // Left open: nothing after the start tag is kept.
      {"<a/><senhaFarmacia>secret and more", "<a/><senhaFarmacia>********"},
      {"<a/><senhaFarmacia x='secret", "<a/><senhaFarmacia********"},
      {"no markup at all", "no markup at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_password_elements(c.body), c.masked) << c.body;
}

// The forms in which a password is given by reference, as encoded clients
// send simple values.
TEST(MaskPasswordsTest, HidesWhatAPasswordRefersTo) {
  struct Case {
    std::string body;
    std::string masked;
  };
  const Case cases[] = {
      // The referred element is masked, whatever its name and prefix.
      {R"(<senhaFarmacia href="#id3"/><multiRef id="id3" xsi:type="xsd:string">pw</multiRef>)",
       R"(<senhaFarmacia href="#id3"/><multiRef id="id3" xsi:type="xsd:string">********</multiRef>)"},
      {R"(<ns:senhaVendedor href='#v'/><x:value id='v'>p&amp;w</x:value>)",
       R"(<ns:senhaVendedor href='#v'/><x:value id='v'>********</x:value>)"},
      // The reference may come after its target.
      {R"(<multiRef id="a">pw</multiRef><senhaFarmacia href="#a"/>)",
       R"(<multiRef id="a">********</multiRef><senhaFarmacia href="#a"/>)"},
      // Other references and ids are left alone.
      {R"(<usuarioFarmacia href="#u"/><multiRef id="u">login</multiRef><multiRef id="p">x</multiRef>)",
       R"(<usuarioFarmacia href="#u"/><multiRef id="u">login</multiRef><multiRef id="p">x</multiRef>)"},
      // An attribute that only ends in "id" is no id.
      {R"(<senhaFarmacia href="#k"/><m xid="k">keep</m><m id="k">hide</m>)",
       R"(<senhaFarmacia href="#k"/><m xid="k">keep</m><m id="k">********</m>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_password_elements(c.body), c.masked) << c.body;
}

}  // namespace
}  // namespace quenlar
