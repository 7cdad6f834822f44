// The diagnosis's parts that need no server: the causes' table, the check
// digits, the bounding of outside text, the reading of a description and the
// lines the terminal and the dialog show.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "diagnosis/cause.h"
#include "diagnosis/description_facts.h"
#include "diagnosis/diagnosis_text.h"
#include "diagnosis/document_digits.h"
#include "diagnosis/layer_result.h"
#include "diagnosis/outside_text.h"

namespace quenlar::diagnosis {
namespace {

TEST(CauseTable, EveryCauseHasOneCodeAndAHint) {
  std::set<std::string_view> codes;
  int expected = static_cast<int>(Cause::NameNotFound);
  for (const CauseRow& row : cause_table()) {
    EXPECT_EQ(static_cast<int>(row.cause), expected++) << row.code;
    EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    EXPECT_FALSE(row.hint.empty()) << row.code;
    EXPECT_EQ(cause_code(row.cause), row.code);
  }
  EXPECT_EQ(expected, static_cast<int>(Cause::FolderReadOnly) + 1);
  EXPECT_EQ(cause_code(Cause::None), "");
  EXPECT_EQ(cause_hint(Cause::None), "");
}

TEST(LayerNames, FollowTheOrderOfTheLayers) {
  int index = 0;
  for (const LayerName& name : layer_names()) {
    EXPECT_EQ(static_cast<int>(name.layer), index++) << name.id;
  }
}

TEST(DocumentDigits, CnpjAndCpf) {
  struct Row {
    const char* text;
    bool cnpj;
    bool valid;
  };
  const Row rows[] = {
      // CNPJ: punctuation ignored, both check digits counted.
      {"11.222.333/0001-81", true, true},
      {"11222333000181", true, true},
      {"11.222.333/0001-80", true, false},
      {"11.222.333/0001-71", true, false},
      {"11.222.333/0001-8", true, false},
      {"", true, false},
      // A remainder below 2 gives the digit 0.
      {"00.000.000/0001-91", true, true},
      // CPF.
      {"123.456.789-09", false, true},
      {"12345678909", false, true},
      {"123.456.789-00", false, false},
      {"555.555.553-93", false, true},
      {"1234567890", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.cnpj ? cnpj_valid(row.text) : cpf_valid(row.text), row.valid) << row.text;
  }
}

TEST(OutsideText, IsVisibleAndBounded) {
  struct Row {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const Row rows[] = {
      {"Serviço", 20, "Serviço"},
      {"a\x1b[31mb", 20, "a\\x1b[31mb"},
      {"abcdefghij", 4, "abcd… (10 bytes)"},
      // The cut never splits a character.
      {"ççççç", 3, "ç… (10 bytes)"},
      {std::string(1 << 20, 'A'), 5, "AAAAA… (1048576 bytes)"},
  };
  for (const Row& row : rows) EXPECT_EQ(bounded_text(row.in, row.limit), row.out);
}

TEST(OutsideText, HtmlTitle) {
  struct Row {
    std::string page;
    std::string title;
  };
  const std::vector<Row> rows = {
      {"<html><head><TITLE>Login da rede</TITLE>", "Login da rede"},
      {"<title lang=pt>\n  Acesso\n\tbloqueado  </title>", "Acesso bloqueado"},
      {"<html><body>sem título</body></html>", ""},
      {"<title>\x1b[2Jx</title>", "\\x1b[2Jx"},
  };
  for (const Row& row : rows) EXPECT_EQ(html_title(row.page), row.title);
  // A title of 1 MiB: its first characters and its length.
  std::string page = "<title>";
  page.append(std::size_t{1} << 20, 'B');
  page += "</title>";
  const std::string title = html_title(page);
  std::string expected(120, 'B');
  expected += "… (1048576 bytes)";
  EXPECT_EQ(title, expected);
}

TEST(OutsideText, TellsHtmlFromXml) {
  EXPECT_TRUE(looks_like_html("text/html; charset=utf-8", "<?xml version='1.0'?>"));
  EXPECT_TRUE(looks_like_html("", "\r\n  <!DOCTYPE html><html>"));
  EXPECT_TRUE(looks_like_html("text/xml", "<HTML><title>x</title>"));
  EXPECT_FALSE(looks_like_html("text/xml", "<?xml version='1.0'?><wsdl:definitions/>"));
}

TEST(DescriptionFacts, ReadsServicesAndOperations) {
  const DescriptionFacts facts = description_facts(
      "<wsdl:definitions xmlns:wsdl='http://schemas.xmlsoap.org/wsdl/'>"
      "<wsdl:portType name='A'><wsdl:operation name='x'/><wsdl:operation name='y'/></wsdl:portType>"
      "<wsdl:service name='AService'/></wsdl:definitions>");
  ASSERT_TRUE(facts.is_description);
  ASSERT_EQ(facts.port_types.size(), 1u);
  EXPECT_EQ(facts.port_types[0].name, "A");
  EXPECT_EQ(facts.port_types[0].operations, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(facts.services, (std::vector<std::string>{"AService"}));

  struct Row {
    const char* body;
    const char* problem;
  };
  const Row refused[] = {
      {"<html/>", "o documento não é uma descrição de serviço (WSDL): começa por <html>"},
      {"", "não é XML"},
      {"<a><b></a>", "não é XML"},
  };
  for (const Row& row : refused) {
    const DescriptionFacts read = description_facts(row.body);
    EXPECT_FALSE(read.is_description) << row.body;
    EXPECT_TRUE(read.problem.starts_with(row.problem)) << read.problem;
  }
}

TEST(DiagnosisText, LinesOfEachState) {
  LayerResult passed = ok("conectado a 127.0.0.1:443");
  passed.layer = LayerId::Tcp;
  passed.duration = std::chrono::milliseconds(3);
  LayerResult warned = finding(LayerStatus::Warning, Cause::ClockSkew, "300 s atrasado");
  warned.layer = LayerId::Clock;
  LayerResult failed = finding(LayerStatus::Failure, Cause::NameNotFound, "o nome x não existe");
  failed.layer = LayerId::Dns;
  LayerResult skipped;
  skipped.layer = LayerId::Tcp;
  skipped.status = LayerStatus::Skipped;
  skipped.detail = "aguarda a camada \"nome\", que falhou";

  EXPECT_EQ(result_lines(passed),
            (std::vector<std::string>{"[ok] conexão: conectado a 127.0.0.1:443 (3 ms)"}));
  EXPECT_EQ(
      result_lines(warned),
      (std::vector<std::string>{"[aviso] relógio: 300 s atrasado (0 ms)",
                                "    O que fazer: " + std::string(cause_hint(Cause::ClockSkew))}));
  EXPECT_EQ(result_lines(failed).size(), 2u);
  EXPECT_EQ(result_lines(skipped),
            (std::vector<std::string>{
                "[não verificado] conexão: aguarda a camada \"nome\", que falhou (0 ms)"}));
  EXPECT_EQ(summary_line({passed, warned, failed, skipped}), "Resultado: 1 falha, 1 aviso");
  EXPECT_EQ(summary_line({passed}), "Resultado: nenhuma falha");
  EXPECT_EQ(summary_line({warned, warned}), "Resultado: nenhuma falha, 2 avisos");
}

}  // namespace
}  // namespace quenlar::diagnosis
