// A front end for tests: remembers every event in order, serves a set
// clipboard and answers folder requests with a set folder.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/frontend.h"

namespace orv {

// One mutex guards both what is recorded and what is served, and the getters return copies, so a
// test can look while other threads still emit.
class RecordingFrontend final : public Frontend {
 public:
  struct Event {
    std::string name;
    // Kept as the text it came in, not parsed.
    std::string data_json;
  };
  void EmitRaw(std::string_view event, std::string data_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(data_json)});
  }
  std::optional<std::string> ClipboardText() override {
    std::lock_guard lock(mu_);
    // Nothing until a test calls SetClipboard; reading does not use the text up.
    return clipboard_;
  }
  std::optional<std::string> PickFolder(std::string_view title, std::string_view start_folder) override {
    std::lock_guard lock(mu_);
    // The views are copied into strings, since they may not outlive the call. The request is noted
    // even when the answer is none.
    folder_requests_.emplace_back(title, start_folder);
    return folder_answer_;
  }
  void SetFolderAnswer(std::optional<std::string> folder) {
    std::lock_guard lock(mu_);
    // The answer serves all later requests until it is replaced.
    folder_answer_ = std::move(folder);
  }
  std::vector<std::pair<std::string, std::string>> FolderRequests() {
    std::lock_guard lock(mu_);
    return folder_requests_;
  }
  void SetClipboard(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    clipboard_ = std::move(text);
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    // Names alone, repeats included, in the order emitted, for tests that check a sequence and not
    // its data.
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
  std::optional<std::string> clipboard_;
  std::optional<std::string> folder_answer_;
  std::vector<std::pair<std::string, std::string>> folder_requests_;
};

}  // namespace orv
