#include "common/password_mask.h"

#include <gtest/gtest.h>

namespace quenlar {
namespace {

// The plain forms are checked with the trace file; these are the forms in
// which a password is given by reference, as encoded clients send simple values.
TEST(PasswordMaskTest, HidesWhatAPasswordRefersTo) {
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
  for (const auto& c : cases) EXPECT_EQ(mask_passwords(c.body), c.masked) << c.body;
}

}  // namespace
}  // namespace quenlar
