// The kit's page: which paths answer with which file, and that the page names
// only files the program carries.
#include "sim/kit_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sim/page_assets.h"

namespace quenlar::sim {
namespace {

TEST(KitPage, AnswersItsOwnPathsOnly) {
  struct Case {
    std::string path;
    int status;  // 0: not the page's path
    std::string content_type;
  };
  const Case cases[] = {
      {"/__quenlar/", 200, "text/html; charset=utf-8"},
      {"/__quenlar/page.js", 200, "text/javascript; charset=utf-8"},
      {"/__quenlar/page.css", 200, "text/css; charset=utf-8"},
      {"/__quenlar/journal.js", 200, "text/javascript; charset=utf-8"},
      {"/__quenlar/journal_worker.js", 200, "text/javascript; charset=utf-8"},
      {"/__quenlar/favicon.svg", 200, "image/svg+xml"},
      {"/__quenlar", 301, "text/plain; charset=utf-8"},
      // The page has one address; the admin API's paths are not the page's.
      {"/__quenlar/index.html", 0, ""},
      {"/__quenlar/calls", 0, ""},
      {"/__quenlar/../page.js", 0, ""},
      {"/__quenlar/page.js/", 0, ""},
      {"/__quenlarx/", 0, ""},
      {"/page.js", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = page_answer(c.path);
    if (c.status == 0) {
      EXPECT_FALSE(answer);
      continue;
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(c.status, answer->status);
    EXPECT_EQ(c.content_type, answer->content_type);
    if (c.status == 301) {
      EXPECT_EQ("/__quenlar/", answer->location);
    }
  }
}

TEST(KitPage, NamesOnlyFilesTheProgramCarriesAndNoInlineScript) {
  const auto page = page_answer("/__quenlar/");
  ASSERT_TRUE(page);
  const std::string html(page->body);
  const std::regex reference(R"re((?:src|href)="([^"]*)")re");
  int references = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
    const std::string target = (*it)[1];
    SCOPED_TRACE(target);
    ++references;
    if (target.starts_with("#")) continue;  // a place in the page itself
    if (target.starts_with("calls?")) continue;  // the journal's newest calls, preloaded
    EXPECT_TRUE(page_answer(std::string(kPagePath) + target)) << "not carried by the program";
  }
  EXPECT_GT(references, 0);
  // Scripts come from files only: the policy refuses inline ones.
  EXPECT_EQ(std::string::npos, html.find("<script>"));
  EXPECT_EQ(std::string::npos, html.find(" on"));
  EXPECT_EQ(std::string::npos, html.find("style="));
}

TEST(KitPage, EveryAnswerCarriesTheSecurityFields) {
  bool policy = false;
  bool nosniff = false;
  for (const auto& [name, value] : page_header_fields()) {
    if (name == "Content-Security-Policy") {
      policy = true;
      EXPECT_NE(std::string_view::npos, value.find("script-src 'self'"));
      EXPECT_EQ(std::string_view::npos, value.find("unsafe-inline"));
    }
    if (name == "X-Content-Type-Options") nosniff = value == "nosniff";
  }
  EXPECT_TRUE(policy);
  EXPECT_TRUE(nosniff);
}

}  // namespace
}  // namespace quenlar::sim
