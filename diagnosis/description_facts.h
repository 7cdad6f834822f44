// What a service description (WSDL 1.1) says about itself: the services, the
// port types and their operations, for telling this service from another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenlar::diagnosis {

struct PortTypeFacts {
  std::string name;
  std::vector<std::string> operations;
};

struct DescriptionFacts {
  bool is_description = false;  // a well-formed WSDL 1.1 definitions document
  std::string problem;          // why it is not, in words (the parser's, made visible)
  std::vector<std::string> services;
  std::vector<PortTypeFacts> port_types;
};

DescriptionFacts description_facts(std::string_view body);

}  // namespace quenlar::diagnosis
