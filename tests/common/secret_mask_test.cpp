// The one masking of secrets: every form a password is written in, where
// outside text is withheld instead, the password elements of a trace,
// addresses and proxy lines.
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
  const SecretMask mask({"abcd", "", "abcdefgh"});
  EXPECT_EQ(mask("abcdefgh abcd abc"), "******** ******** abc");
  EXPECT_EQ(SecretMask()("abc"), "abc");
}

// A password of fewer than four characters cannot be masked in a text
// without pointing at itself: the outside text it shows up in, in any form,
// is withheld whole; one it does not show up in stays as it is.
TEST(SecretMaskTest, AShortPasswordWithholdsTheOutsideTextItShowsUpIn) {
  struct Case {
    std::vector<std::string> secrets;
    const char* text;
    std::string shown;
  };
  const std::string withheld(kWithheld);
  const Case cases[] = {
      // As typed, escaped, by reference, percent-encoded, in CDATA.
      {{"c"}, "Senha c inválida", withheld},
      {{"c"}, "Senha &#99; inválida", withheld},
      {{"c"}, "senha=%63", withheld},
      {{"&"}, "a &amp; b", withheld},
      {{"<>"}, "&lt;&#x3E;", withheld},
      {{"&<>"}, "<![CDATA[&<]]><![CDATA[>]]>", withheld},
      {{"a b"}, "q=a+b", withheld},
      // Characters, not bytes: "ç" is one, and so short; "ação" is four.
      {{"ç"}, "Solicita%C3%A7%C3%A3o", withheld},
      {{"ç"}, "Solicita&#231;&#227;o", withheld},
      {{"ação"}, "Solicitação", "Solicit********"},
      // Nowhere in the text: it stays.
      {{"c"}, "Senha inválida", "Senha inválida"},
      {{"42"}, "Erro 4 2", "Erro 4 2"},
      {{"c"}, "", ""},
      // With a long password beside it, the short one still decides.
      {{"c", "S3nh@&Forte<1"}, "S3nh@&Forte<1", "********"},
      {{"c", "S3nh@&Forte<1"}, "S3nh@&Forte<1 c", withheld},
  };
  for (const auto& c : cases) EXPECT_EQ(SecretMask(c.secrets)(c.text), c.shown) << c.text;
}

// The program's own words are never masked; each outside piece is masked, or
// withheld on its own.
TEST(SecretMaskTest, MasksTheOutsidePiecesOfATextAlone) {
  const std::string withheld(kWithheld);
  struct Case {
    std::vector<std::string> secrets;
    MixedText text;
    std::string shown;
  };
  const Case cases[] = {
      {{"c"}, MixedText("Server Certificate not accepted."), "Server Certificate not accepted."},
      {{"ç", "a"}, MixedText("Enviando Solicitação"), "Enviando Solicitação"},
      {{"c"},
       MixedText::outside("Senha c recusada") + " - " + MixedText::outside("Medicamento"),
       withheld + " - " + withheld},
      {{"c"},
       MixedText::outside("Senha c recusada") + " - " + MixedText::outside("Negado"),
       withheld + " - Negado"},
      {{"S3nh@&<1"},
       "Soap header " + MixedText::outside("S3nh@&amp;&lt;1") + " with attribute",
       "Soap header ******** with attribute"},
      {{"1"},
       "Error sending data: (7) " + MixedText::outside("x1"),
       "Error sending data: (7) " + withheld},
      {{}, MixedText::outside("Senha c"), "Senha c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecretMask(c.secrets).shown(c.text), c.shown) << c.text.plain();
  }
}

// A document from outside: the password elements by name, each text it holds
// masked or withheld on its own, the markup left as it is but for a long password.
TEST(SecretMaskTest, ADocumentKeepsItsMarkupAndMasksItsTexts) {
  const std::string w(kWithheld);
  struct Case {
    std::vector<std::string> secrets;
    std::string body;
    std::string shown;
  };
  const Case cases[] = {
      // Character data, an attribute value, a comment, CDATA.
      {{"c"}, "<r><m>Senha c</m><n>ok</n></r>", "<r><m>" + w + "</m><n>ok</n></r>"},
      {{"c"}, R"(<r a="c" b='x'/>)", R"(<r a=")" + w + R"(" b='x'/>)"},
      {{"c"}, "<r><!-- c --></r>", "<r><!--" + w + "--></r>"},
      {{"c"}, "<r><![CDATA[c]]>x</r>", "<r>" + w + "</r>"},
      // The markup is the document's own: a short password stays there.
      {{"c"},
       "<soapenv:Body xmlns:soapenv=\"urn:c\"/>",
       "<soapenv:Body xmlns:soapenv=\"" + w + "\"/>"},
      {{"c"}, "<?xml version=\"1.0\"?><acc/>", "<?xml version=\"1.0\"?><acc/>"},
      // A long password is masked wherever it is, in any form.
      {{"S3nh@&<1"}, "<m>Senha S3nh@&amp;&lt;1</m>", "<m>Senha ********</m>"},
      {{"S3nhaForte"}, "<S3nhaForte/>", "<********/>"},
      {{"S3nh@&<1"}, R"(<m a="S3nh@&amp;&lt;1">x</m>)", R"(<m a="********">x</m>)"},
      // The password elements by name, even without passwords given.
      {{}, "<senhaVendedor>c</senhaVendedor>", "<senhaVendedor>********</senhaVendedor>"},
      {{"c"},
       "<senhaVendedor>c</senhaVendedor><m>c</m>",
       "<senhaVendedor>********</senhaVendedor><m>" + w + "</m>"},
      // Text that is no XML is one text; a "<" that opens no markup is text.
      {{"c"}, "Service unavailable: c", w},
      {{"c"}, "a < c", w},
      {{"c"}, "<m>unclosed c", "<m>" + w},
  };
  for (const auto& c : cases) EXPECT_EQ(SecretMask(c.secrets).document(c.body), c.shown) << c.body;
}

TEST(SecretMaskTest, HeaderLinesAreOutsideTextEach) {
  const std::string w(kWithheld);
  const SecretMask mask({"7"});
  EXPECT_EQ(mask.lines("HTTP/1.1 500 Senha 7\r\nContent-Length: 12\r\nServer: x\r\n\r\n"),
            w + "\r\nContent-Length: 12\r\nServer: x\r\n\r\n");
  EXPECT_EQ(SecretMask({"S3nh@&<1"}).lines("HTTP/1.1 403 S3nh@&<1\n"), "HTTP/1.1 403 ********\n");
}

TEST(PasswordElementValuesTest, ReadsThePasswordsABodyCarries) {
  struct Case {
    std::string body;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"<senhaFarmacia>a&amp;b&#60;</senhaFarmacia><senhaVendedor><![CDATA[c<d]]></senhaVendedor>",
       {"a&b<", "c<d"}},
      {R"(<senhaVendedor href="#p"/><m id="p">&#231;</m>)", {"ç"}},
      {"<senhaFarmacia/><usuarioFarmacia>u</usuarioFarmacia>", {}},
      {"no markup", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(password_element_values(c.body), c.values) << c.body;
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
