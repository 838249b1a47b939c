// What the services need of the desktop shell: emitting named events to the
// pages and reading the clipboard. The shell implements it; tests record.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace orv {

class Frontend {
 public:
  virtual ~Frontend() = default;
  // `data_json` is the event's data: a JSON array, or "null" for no list.
  // Emitting never waits for the pages.
  virtual void EmitRaw(std::string_view event, std::string data_json) = 0;
  // The clipboard's text, read on the UI thread; nothing when there is none.
  virtual std::optional<std::string> ClipboardText() = 0;
  // A folder chosen by the user (folders only, new folders allowed), starting
  // in `start_folder` when it is not empty; nothing when cancelled or when the
  // front end has no dialogs.
  virtual std::optional<std::string> PickFolder(std::string_view /*title*/, std::string_view /*start_folder*/) {
    return std::nullopt;
  }

  // Emits an event whose data is the list of the given values.
  template <class... Args>
  void Emit(std::string_view event, const Args&... values) {
    JsonWriter w;
    w.BeginArray();
    (Codec<Args>::Write(w, values), ...);
    w.EndArray();
    auto text = w.Finish({});
    EmitRaw(event, text ? *text : std::string("[]"));
  }
  // Emits an event without a data list (the pages see null).
  void EmitWithoutData(std::string_view event) { EmitRaw(event, "null"); }
};

// The process-wide front end; none until the desktop shell installs one, and
// emitting without one does nothing.
Frontend* CurrentFrontend();
void SetCurrentFrontend(Frontend* frontend);

// A front end for tests: remembers every event in order and serves a set clipboard.
class RecordingFrontend final : public Frontend {
 public:
  struct Event {
    std::string name;
    std::string data_json;
  };
  void EmitRaw(std::string_view event, std::string data_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(data_json)});
  }
  std::optional<std::string> ClipboardText() override {
    std::lock_guard lock(mu_);
    return clipboard_;
  }
  std::optional<std::string> PickFolder(std::string_view title, std::string_view start_folder) override {
    std::lock_guard lock(mu_);
    folder_requests_.emplace_back(title, start_folder);
    return folder_answer_;
  }
  void SetFolderAnswer(std::optional<std::string> folder) {
    std::lock_guard lock(mu_);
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
