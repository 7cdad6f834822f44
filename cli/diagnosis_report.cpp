/*
 * Turns the layer results of one diagnosis into a JSON or a JUnit XML text; writing it to a file
 * is left to the caller. Both makers walk the results in the order given and build one SecretMask
 * from the context's secrets, which the details and the address pass through before they enter the
 * document. The JSON goes through layer_json and keeps the evidence, while the XML leaves the
 * evidence out and expresses the status through counts and child elements.
 */
#include "cli/diagnosis_report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/run_report.h"
#include "cli/xml_out.h"
#include "common/secret_mask.h"

namespace quenlar {

namespace {

using diagnosis::LayerResult;
using diagnosis::LayerStatus;
using Json = nlohmann::ordered_json;

// Three decimals keep the full millisecond: 1234 ms gives "1.234" and 5 ms gives "0.005".
std::string seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json layer_json(const LayerResult& result, const SecretMask& mask) {
  Json entry;
  entry["layer"] = diagnosis::layer_id(result.layer);
  entry["status"] = diagnosis::status_code(result.status);
  entry["cause"] = text_or_null(std::string(diagnosis::cause_code(result.cause)));
  entry["detail"] = mask(result.detail);
  entry["hint"] = text_or_null(result.hint);
  entry["duration_ms"] = result.duration.count();
  const diagnosis::Evidence& evidence = result.evidence;
  // Evidence keys appear only when the layer gathered that fact, unlike cause and hint above,
  // which stay present as null when empty.
  if (!evidence.addresses.empty()) entry["addresses"] = evidence.addresses;
  if (evidence.proxy) entry["proxy"] = mask(*evidence.proxy);
  if (evidence.tls_version) entry["tls_version"] = *evidence.tls_version;
  if (!evidence.certificates.empty()) {
    entry["certificates"] = Json::array();
    for (const diagnosis::CertificateFacts& cert : evidence.certificates) {
      // nlohmann reads a braced list of pairs that start with strings as an object, so each
      // certificate becomes one object in the array.
      entry["certificates"].push_back({{"subject", cert.subject},
                                       {"issuer", cert.issuer},
                                       {"not_before", cert.not_before},
                                       {"not_after", cert.not_after}});
    }
  }
  if (evidence.http_status) entry["http_status"] = *evidence.http_status;
  if (evidence.clock_skew_s) entry["clock_skew_s"] = *evidence.clock_skew_s;
  return entry;
}

}  // namespace

std::string diagnosis_json(const std::vector<LayerResult>& results,
                           const DiagnosisReportContext& context) {
  const SecretMask mask(context.secrets);
  Json report;
  // Set as an array up front so that an empty list of results gives [] and not null.
  report["diagnosis"] = Json::array();
  for (const LayerResult& result : results) report["diagnosis"].push_back(layer_json(result, mask));
  report["exit_status"] = context.exit_status;
  report["endpoint"] = mask(context.address);
  report["started"] = rfc3339(context.started);
  report["duration_ms"] = context.duration.count();
  // The replace handler turns bytes that are not valid UTF-8 into U+FFFD; the default handler
  // would throw and lose the whole report.
  return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string diagnosis_junit(const std::vector<LayerResult>& results,
                            const DiagnosisReportContext& context) {
  const SecretMask mask(context.secrets);
  // Ok and Warning layers enter only the total: Ok, Warning, Failure, Skipped, Skipped gives tests
  // 5, failures 1 and skipped 2.
  const auto count = [&results](LayerStatus status) {
    return std::to_string(std::count_if(results.begin(), results.end(),
                                        [status](const auto& r) { return r.status == status; }));
  };
  XmlOut xml;
  xml.start("testsuite");
  xml.attribute("name", "quenlar-check --diagnostico");
  xml.attribute("tests", std::to_string(results.size()));
  xml.attribute("failures", count(LayerStatus::Failure));
  // No layer status stands for an error in the JUnit sense, so this count is fixed.
  xml.attribute("errors", "0");
  xml.attribute("skipped", count(LayerStatus::Skipped));
  xml.attribute("timestamp", rfc3339(context.started));
  xml.attribute("time", seconds(context.duration));
  xml.start("properties");
  xml.start("property");
  xml.attribute("name", "endpoint");
  xml.attribute("value", mask(context.address));
  xml.end();
  xml.start("property");
  xml.attribute("name", "exit_status");
  xml.attribute("value", std::to_string(context.exit_status));
  xml.end();
  xml.end();
  for (const LayerResult& result : results) {
    const std::string detail = mask(result.detail);
    xml.start("testcase");
    xml.attribute("classname", "quenlar-check.diagnostico");
    xml.attribute("name", std::string(diagnosis::layer_id(result.layer)));
    xml.attribute("time", seconds(result.duration));
    switch (result.status) {
      case LayerStatus::Failure:
        xml.start("failure");
        xml.attribute("message", detail);
        xml.attribute("type", std::string(diagnosis::cause_code(result.cause)));
        xml.text("O que fazer: " + result.hint);
        xml.end();
        break;
      case LayerStatus::Skipped:
        xml.start("skipped");
        xml.attribute("message", detail);
        xml.end();
        break;
      case LayerStatus::Warning:
        xml.start("system-out");
        xml.text("aviso (" + std::string(diagnosis::cause_code(result.cause)) + "): " + detail +
                 "\nO que fazer: " + result.hint);
        xml.end();
        break;
      case LayerStatus::Ok:
        xml.start("system-out");
        xml.text(detail);
        xml.end();
        break;
    }
    // Each case above closes its own child element, so this end closes the testcase.
    xml.end();
  }
  xml.end();
  return xml.finish();
}

}  // namespace quenlar
