// A form wired to the scripted service and the recording view, with its
// settings file in a folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/quenlar_form.h"
#include "recording_view.h"
#include "scripted_service.h"

namespace quenlar::testing {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
  // unset variable leaves old_ empty, so the destructor removes it again instead of setting it to
  // an empty string.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Sets the time zone for the life of the object.
class ScopedZone {
 public:
  explicit ScopedZone(const std::string& zone) {
    env_.emplace("TZ", zone);
    tzset();
  }
  ~ScopedZone() {
    // Restored by hand, because members are destroyed after this body and tzset would otherwise
    // read the zone being left.
    env_.reset();
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

struct DnaCall {
  std::string cnpj, cpf, crm, uf, date;
};

class RunFixture : public ::testing::Test {
 protected:
  RunFixture()
      : folder_(make_folder()),
        config_home_("XDG_CONFIG_HOME", folder_.string()),
        date_locale_("LC_ALL", "pt_BR.UTF-8") {
    view.texts[Control::EdtCNPJ] = "12.345.678/0001-95";
    view.texts[Control::EdtLoginFarma] = "farmacia1";
    view.texts[Control::EdtSenhaFarma] = "s3nh@ Farm";
    view.texts[Control::EdtCPFVendedor] = "123.456.789-09";
    view.texts[Control::EdtSenhaVendedor] = "vend;123";
  }
  ~RunFixture() override {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The lambdas capture the fixture, so a form built from these must not outlive it.
  FormDeps deps() {
    FormDeps d;
    // Reads the service member at call time, so a test may replace it after the form exists. The
    // aliasing pointer shares ownership while pointing at the base class, and the count tells how
    // many clients were asked for.
    d.service = [this] {
      ++clients;
      return std::shared_ptr<ServicoSolicitacaoWS>(service, service.get());
    };
    d.station_dna = [this](const std::string& cnpj, const std::string& cpf, const std::string& crm,
                           const std::string& uf, const std::string& date) {
      dna_calls.push_back({cnpj, cpf, crm, uf, date});
      return std::string("DNA-123");
    };
    d.today = [] { return LocalDateTime{2021, 11, 9}; };
    d.now = [] { return LocalDateTime{2021, 11, 9, 14, 30, 15, 123}; };
    d.ini_path = ini_path();
    return d;
  }

  // A form as FormCreate leaves it, the credential fields kept as the view holds them.
  TFrmQuenlar& form() {
    // Built on first use, so a test can change the view first. The two clicks take over the
    // selected patient and medicine.
    if (!form_) {
      form_ = std::make_unique<TFrmQuenlar>(view, deps());
      form_->RadioButton1Click();
      form_->RadioButton11Click();
    }
    return *form_;
  }

  std::string ini_path() const { return (folder_ / "Quenlar.ini").string(); }

  RecordingView view;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  std::vector<DnaCall> dna_calls;
  int clients = 0;

 private:
  static std::filesystem::path make_folder() {
    // mkdtemp writes the final name over the X characters in place, so this string is the folder's
    // path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "quenlar-run-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  // Declared ahead of config_home_, whose initializer reads it. form_ comes last, so it is
  // destroyed before the view it refers to.
  std::filesystem::path folder_;
  ScopedEnv config_home_;
  ScopedEnv date_locale_;
  std::unique_ptr<TFrmQuenlar> form_;
};

// The six texts of one countdown.
inline std::vector<std::string> countdown_texts() {
  std::vector<std::string> texts;
  for (int k = 5; k >= 0; --k) {
    texts.push_back("Aguardando " + std::to_string(k) + " segundos para a próxima fase...");
  }
  return texts;
}

}  // namespace quenlar::testing
