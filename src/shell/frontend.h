// What the services need of the desktop shell: emitting named events to the
// pages and reading the clipboard. The shell implements it; tests record
// (test_util/recording_frontend.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace orv
