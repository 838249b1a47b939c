// What the single instance of both systems shares: the answers on the wire
// and how a later start's message is taken. Each system carries the bytes
// its own way (single_instance_posix.cpp, single_instance_windows.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/single_instance.h"

namespace orv::shell::single_instance {

inline constexpr size_t kMaxMessage = 1 << 20;
// How long the first instance waits for a later start's message.
inline constexpr auto kReadTimeout = std::chrono::seconds(5);
inline constexpr std::string_view kTaken = "ok\n";
inline constexpr std::string_view kRefused = "busy\n";

// The running launcher refused the start, or went away while it was sent.
extern const Error ErrRefused;
// The running launcher took the message but gave no answer in time.
Error NoAnswer();

// The message a later start sends.
Result<std::string> Encode(const SecondStart& start);
// The answer the first instance sends for `message`, after the handler had
// it; none for a message that is not a start (logged, and left unanswered).
std::optional<std::string_view> Answer(const SingleInstanceLock::Handler& handler, std::string_view message);
// What the later start makes of the whole answer it read: handed over, or
// refused (an empty answer: the launcher closed without taking it).
Status Verdict(std::string_view answer);

}  // namespace orv::shell::single_instance
