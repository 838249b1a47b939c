// Deep links: finding one among the arguments and what each link leads to,
// with recording targets in place of the view and game-start services.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/orvanta_scheme/orvanta_scheme.h"
#include "test_util/log_capture.h"

namespace orv::scheme {
namespace {

// Every call a link led to, as one line of text.
struct Recorder {
  // Calls are kept in the order they happen, so comparing the whole list also catches a link that
  // leads to an extra call.
  std::vector<std::string> calls;
  // The callbacks hold a pointer to this Recorder, so it has to stay in place and outlive the
  // targets and any handler built from them.
  DeepLinkTargets Targets() {
    return {
        .navigate = [this](const std::string& path) { calls.push_back("navigate " + path); },
        .start_game =
            [this](const std::string& app, const std::string& branch) {
              // A line without "exec=" shows that the plain start was chosen, not the one with
              // options.
              calls.push_back("start " + app + " " + branch);
              return Status{};
            },
        .start_game_with_options =
            [this](const std::string& app, const std::string& branch, const StartGameOptions& o) {
              // An empty list of arguments prints as "args=[]", so a link that sets just exec
              // still shows which target it reached.
              calls.push_back("start " + app + " " + branch + " exec=" + o.ExecPath + " args=" + V(o.Args));
              return Status{};
            },
    };
  }
};

TEST(DeepLinkTest, WhatEachLinkDoes) {
  // The branch falls back to main when it is missing, empty or cannot be decoded, and the first of
  // two branch values counts even if it is empty. An args or exec value selects the start with
  // options. For args, %255B%2522a%2Bb%2522%255D becomes %5B%22a+b%22%5D and then ["a b"], because
  // the second decoding turns the plus into a space. An args value that is not a JSON list of
  // strings starts nothing, instead of starting the game without arguments.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"orvanta://email-confirm?token=abc", "navigate /account/settings?validate-email&token=abc"},
      {"orvanta://email-confirm", "navigate /account/settings?validate-email&token="},
      {"orvanta://email-confirm/ignored?token=", "navigate /account/settings?validate-email&token="},
      // Values are decoded twice: %2520 is a space; %25 is a lone % after the
      // first decoding, the second fails and the default is used.
      {"orvanta://email-confirm?token=a%2520b", "navigate /account/settings?validate-email&token=a b"},
      {"orvanta://email-confirm?token=%25", "navigate /account/settings?validate-email&token="},
      {"orvanta://email-confirm?token=t%26admin%3D1", "navigate /account/settings?validate-email&token=t&admin=1"},
      {"orvanta://launch/krelon", "start 1 main"},
      {"orvanta://launch/krelon?branch=beta", "start 1 beta"},
      {"orvanta://launch/krelon?branch=qa%2520team", "start 1 qa team"},
      {"orvanta://launch/krelon?branch=%25", "start 1 main"},
      {"orvanta://launch/krelon?branch=&branch=beta", "start 1 main"},
      {"orvanta://launch/krelon?branch=beta&branch=qa", "start 1 beta"},
      {"orvanta://launch/krelon/extra", "start 1 main"},
      {"orvanta://launch/krelon?args=%5B%22-windowed%22%2C%22-map%3Dsunset%22%5D",
       "start 1 main exec= args=[-windowed -map=sunset]"},
      {"orvanta://launch/krelon?branch=beta&args=%255B%2522a%2Bb%2522%255D", "start 1 beta exec= args=[a b]"},
      {"orvanta://launch/krelon?exec=bin%2Fkrelon", "start 1 main exec=bin/krelon args=[]"},
      {"orvanta://launch/krelon?args=not-json", ""},
      {"orvanta://launch/krelon?args=%5B1%2C2%5D", ""},
      {"orvanta://launch/krelon?args=%7B%7D", ""},
      {"orvanta://launch", ""},
      {"orvanta://launch/", ""},
      {"orvanta://launch/other", ""},
      {"orvanta://launch/Krelon", ""},
      {"orvanta://unknown/krelon", ""},
      {"orvanta://krelon", ""},
  };
  for (const auto& [link, want] : cases) {
    auto url = net::ParseUrl(link);
    ASSERT_TRUE(url) << link;
    // A new Recorder for each link keeps the calls of one row out of the next.
    Recorder r;
    handleDeepLink(*url, r.Targets());
    // An empty want stands for no call at all, so it becomes an empty list and not a list holding
    // one empty string.
    EXPECT_EQ(r.calls, want.empty() ? std::vector<std::string>{} : std::vector<std::string>{want}) << link;
  }
}

// The handler takes raw text and parses it itself. The second link has an unclosed bracket in its
// host, so it fails to parse and adds nothing to the one recorded call.
TEST(DeepLinkTest, TextHandlerParsesFirst) {
  Recorder r;
  auto handle = DeepLinkTextHandler(r.Targets());
  handle("orvanta://launch/krelon?branch=beta");
  handle("orvanta://[unclosed");
  EXPECT_EQ(r.calls, std::vector<std::string>{"start 1 beta"});
}

TEST(DetectUsageTest, FirstLinkAmongTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string found;  // the address's host and path; empty: none
    bool error = false;
  };
  // DetectUsage has three results: an error, success without an address, or success with one. The
  // prefix must match in lower case, with both slashes, at the start of an argument; the first
  // argument is searched too. An empty path comes back as "/", hence "email-confirm/". A broken
  // first link is an error even when a good one follows.
  const std::vector<Case> cases = {
      {{"/opt/orvanta-launcher"}, ""},
      {{"/opt/orvanta-launcher", "--verbose"}, ""},
      {{"/opt/orvanta-launcher", "orvanta://launch/krelon", "orvanta://email-confirm"}, "launch/krelon"},
      {{"orvanta://email-confirm?token=x"}, "email-confirm/"},
      {{"/opt/orvanta-launcher", "Orvanta://launch/krelon"}, ""},
      {{"/opt/orvanta-launcher", "orvanta:launch/krelon"}, ""},
      {{"/opt/orvanta-launcher", "xorvanta://launch/krelon"}, ""},
      {{"/opt/orvanta-launcher", "orvanta://[unclosed", "orvanta://launch/krelon"}, "", true},
  };
  for (const Case& c : cases) {
    auto r = DetectUsage(c.args);
    if (c.error) {
      EXPECT_FALSE(r) << V(c.args);
      // A refused row holds an error and no value, so the checks below must not read it.
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    // The result wraps an optional address, hence the two steps: host "launch" and path "/krelon"
    // join to "launch/krelon".
    EXPECT_EQ(r->has_value() ? (*r)->host + (*r)->path : "", c.found) << V(c.args);
  }
}

TEST(DetectUsageTest, LinksCarryingControlCharactersAreRefused) {
  // The control character sits in a value, a parameter name or the path, and is written raw,
  // encoded once or encoded twice. For example, %250D%250A becomes %0D%0A and then a carriage
  // return and a line feed.
  const std::vector<std::string> forged = {
      // A line break, once decoded, would start a log line of the link's making.
      "orvanta://launch/krelon?branch=beta%0A2026/01/01%2000:00:00%20%5BUserService.Login%5D%20User%20Login",
      "orvanta://launch/krelon?exec=bin%252Fkrelon%250D%250A",  // decoded twice, as values are
      "orvanta://launch/krelon?args=%5B%22a%00b%22%5D",
      "orvanta://email-confirm?tok%0Aen=x",
      "orvanta://launch/krel%0Aon",
      "orvanta://launch/krelon?branch=beta\nmain",
  };
  for (const std::string& link : forged) {
    // A capture for each link lets the line count below speak for that link alone.
    LogCapture log;
    auto r = DetectUsage({"/opt/orvanta-launcher", link});
    ASSERT_FALSE(r) << link;
    EXPECT_NE(r.error().Message().find("invalid control character"), std::string::npos) << r.error().Message();
    const std::string text = log.Text();
    EXPECT_NE(text.find("Failed to parse URI: "), std::string::npos) << text;
    // The one line break is the end of the log entry itself. The raw break in the last link would
    // make it two if it were logged unescaped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line, escaped: " << text;

    // The text handler has to refuse the same links by itself. The log text was copied before this
    // call, so whatever the handler logs does not change the count.
    Recorder r2;
    DeepLinkTextHandler(r2.Targets())(link);
    EXPECT_TRUE(r2.calls.empty()) << link;
  }
  EXPECT_FALSE(DetectUsage({"orvanta://launch/krelon?branch=qa%09x"})) << "a tab is one too";
  // qa%2520team decodes to qa%20team and then to "qa team", which shows that double encoding alone
  // is no reason to refuse a link.
  auto spaced = DetectUsage({"orvanta://launch/krelon?branch=qa%2520team"});
  EXPECT_TRUE(spaced && spaced->has_value()) << "an encoded space is no control character";
}

}  // namespace
}  // namespace orv::scheme
