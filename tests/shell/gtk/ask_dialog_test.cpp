// The question the GTK backend asks before the application runs, answered
// the way a user answers it: by a button of the dialog, or by closing it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "shell/gtk/gtk_backend.h"

namespace orv::shell {
namespace {

enum class Answer { kYesButton, kNoButton, kClose };

// Shared by the test and the timer callback. The labels are copied into strings because the
// buttons are gone once the dialog has been answered.
struct Pending {
  Answer answer;
  std::string seen_yes, seen_no;
};

// Finds the open question and answers it.
gboolean AnswerDialog(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GList* windows = gtk_window_list_toplevels();
  GtkDialog* dialog = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_DIALOG(w->data);
  }
  // Frees the list only; the windows belong to GTK, so dialog can still be used.
  g_list_free(windows);
  // The question is not on screen yet: keep the timer and look again in 20 ms.
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  GtkWidget* yes = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_YES);
  GtkWidget* no = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_NO);
  if (yes != nullptr) pending->seen_yes = gtk_button_get_label(GTK_BUTTON(yes));
  if (no != nullptr) pending->seen_no = gtk_button_get_label(GTK_BUTTON(no));
  switch (pending->answer) {
    case Answer::kYesButton:
      gtk_button_clicked(GTK_BUTTON(yes));
      break;
    case Answer::kNoButton:
      gtk_button_clicked(GTK_BUTTON(no));
      break;
    // Closing presses neither button, and the test wants it to count as a no.
    case Answer::kClose:
      gtk_window_close(GTK_WINDOW(dialog));
      break;
  }
  return G_SOURCE_REMOVE;
}

TEST(GtkAskYesNo, ButtonsAndClosing) {
  auto backend = NewGtkBackend();
  ASSERT_TRUE(backend) << backend.error().Message();
  const std::pair<Answer, bool> cases[] = {
      {Answer::kYesButton, true}, {Answer::kNoButton, false}, {Answer::kClose, false}};
  for (const auto& [answer, want] : cases) {
    Pending pending{.answer = answer};
    // Set up before the question is asked, because AskYesNo returns only when it has an answer;
    // the timer fires while it waits.
    const guint source = g_timeout_add(20, AnswerDialog, &pending);
    const std::optional<bool> got = (*backend)->AskYesNo("Orvanta Launcher", "Install?", "Install", "Not now");
    // After answering, the callback has removed its own source, and removing an unknown id makes
    // GLib complain. A source that is still there must go, since it points to this round's
    // pending.
    if (g_main_context_find_source_by_id(nullptr, source) != nullptr) g_source_remove(source);
    ASSERT_TRUE(got.has_value()) << "GTK asks in a dialog";
    EXPECT_EQ(*got, want) << static_cast<int>(answer);
    EXPECT_EQ(pending.seen_yes, "Install");
    EXPECT_EQ(pending.seen_no, "Not now");
  }
}

}  // namespace
}  // namespace orv::shell
