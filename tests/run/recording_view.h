// A FormView that records what the logic shows and sleeps without sleeping.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/form_view.h"
#include "console/test_data.h"

namespace quenlar::testing {

struct ViewEvent {
  enum Kind { Status, Message, Error, Pump, Sleep, Close } kind;
  std::string text;  // the status, message or error text; the milliseconds of a sleep

  friend bool operator==(const ViewEvent&, const ViewEvent&) = default;
};

class RecordingView : public FormView {
 public:
  RecordingView() {
    for (const TestChoice& c : kTestPatients) texts[c.control] = std::string(c.caption);
    for (const TestChoice& c : kTestMedicines) texts[c.control] = std::string(c.caption);
    checks[Control::RadioButton1] = true;
    checks[Control::RadioButton11] = true;
  }

  std::string text(Control control) const override {
    auto it = texts.find(control);
    return it == texts.end() ? std::string() : it->second;
  }
  void set_text(Control control, const std::string& text) override { texts[control] = text; }
  bool checked(Control control) const override {
    auto it = checks.find(control);
    return it != checks.end() && it->second;
  }
  void set_status(const std::string& text) override { events.push_back({ViewEvent::Status, text}); }
  void show_message(const std::string& text) override {
    events.push_back({ViewEvent::Message, text});
  }
  void show_error(const std::string& text) override { events.push_back({ViewEvent::Error, text}); }
  void process_messages() override {
    events.push_back({ViewEvent::Pump, {}});
    if (on_pump) on_pump();
  }
  void sleep(std::chrono::milliseconds duration) override {
    events.push_back({ViewEvent::Sleep, std::to_string(duration.count())});
    if (on_sleep) on_sleep();
  }
  void close() override {
    events.push_back({ViewEvent::Close, {}});
    if (on_close) on_close();
  }

  // The status texts, messages and closing, in order, without pumps and sleeps.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const ViewEvent& e : events) {
      if (e.kind == ViewEvent::Status) out.push_back(e.text);
      if (e.kind == ViewEvent::Message) out.push_back("[box] " + e.text);
      if (e.kind == ViewEvent::Error) out.push_back("[error] " + e.text);
      if (e.kind == ViewEvent::Close) out.push_back("[close]");
    }
    return out;
  }
  std::string last_status() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->kind == ViewEvent::Status) return it->text;
    }
    return {};
  }

  std::map<Control, std::string> texts;
  std::map<Control, bool> checks;
  std::vector<ViewEvent> events;
  // Run where the real window would deliver events, or while the run sleeps.
  std::function<void()> on_pump;
  std::function<void()> on_sleep;
  // Run when the view closes, as the window's close event would.
  std::function<void()> on_close;
};

}  // namespace quenlar::testing
