// Reads a reply of the substitute the way a client does: the response element
// holds one return element whose href leads to a multiRef; its fields, and the
// items of its medicine array by their hrefs, are collected as texts.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/sim/client_requests.h"

namespace quenlar::sim::testing {

struct ReplyView {
  bool ok = false;       // a well-formed envelope with a return object
  std::string response;  // the response element's local name
  std::string type;      // the return object's xsi:type, as written
  std::map<std::string, std::string> fields;
  std::vector<std::map<std::string, std::string>> medicines;
  std::string fault_code;
  std::string fault_string;

  std::string operator[](const std::string& field) const {
    auto it = fields.find(field);
    return it == fields.end() ? "<missing>" : it->second;
  }
};

namespace detail {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

inline std::string text_of(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string out = content ? reinterpret_cast<char*>(content) : "";
  xmlFree(content);
  return out;
}

inline std::string attr_of(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetNoNsProp(node, BAD_CAST name);
  std::string out = value ? reinterpret_cast<char*>(value) : "";
  xmlFree(value);
  return out;
}

inline std::vector<xmlNode*> children(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) out.push_back(n);
  }
  return out;
}

inline std::map<std::string, std::string> fields_of(xmlNode* object) {
  std::map<std::string, std::string> out;
  for (xmlNode* field : children(object)) {
    out[reinterpret_cast<const char*>(field->name)] = text_of(field);
  }
  return out;
}

}  // namespace detail

inline ReplyView view_reply(const std::string& xml) {
  using namespace detail;
  ReplyView view;
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET));
  if (!doc) return view;
  const std::vector<xmlNode*> parts = children(xmlDocGetRootElement(doc.get()));
  if (parts.empty()) return view;
  const std::vector<xmlNode*> entries = children(parts.back());
  if (entries.empty()) return view;
  view.response = reinterpret_cast<const char*>(entries[0]->name);
  if (view.response == "Fault") {
    const auto f = fields_of(entries[0]);
    view.fault_code = f.count("faultcode") ? f.at("faultcode") : "";
    view.fault_string = f.count("faultstring") ? f.at("faultstring") : "";
    return view;
  }
  std::map<std::string, xmlNode*> ids;
  for (xmlNode* e : entries) ids["#" + attr_of(e, "id")] = e;
  const std::vector<xmlNode*> ret = children(entries[0]);
  if (ret.size() != 1 || !ids.count(attr_of(ret[0], "href"))) return view;
  xmlNode* object = ids[attr_of(ret[0], "href")];
  xmlChar* type =
      xmlGetNsProp(object, BAD_CAST "type", BAD_CAST "http://www.w3.org/2001/XMLSchema-instance");
  view.type = type ? reinterpret_cast<char*>(type) : "";
  xmlFree(type);
  view.fields = fields_of(object);
  for (xmlNode* field : children(object)) {
    if (std::string(reinterpret_cast<const char*>(field->name)) != "arrMedicamentoDTO") continue;
    for (xmlNode* item : children(field)) {
      const std::string href = attr_of(item, "href");
      if (ids.count(href)) view.medicines.push_back(fields_of(ids[href]));
    }
  }
  view.ok = true;
  return view;
}

// The reply bodies of every page of a pharmacy's listing, as post answers each
// request body; after a reply without a page count, no further page is asked for.
inline std::vector<std::string> listing_pages(
    std::string_view cnpj, const std::function<std::string(const std::string&)>& post) {
  std::vector<std::string> bodies;
  int pages = 1;
  for (int page = 1; page <= pages; ++page) {
    bodies.push_back(post(pesquisar_autorizacoes(cnpj, {}, std::to_string(page))));
    const std::string count = view_reply(bodies.back())["quantidadePaginas"];
    if (std::from_chars(count.data(), count.data() + count.size(), pages).ec != std::errc()) break;
  }
  return bodies;
}

}  // namespace quenlar::sim::testing
