/*
 * An atomic pointer lends out the installed front end; nothing here owns it.
 */
#include "shell/frontend.h"

#include <atomic>

namespace orv {
namespace {
std::atomic<Frontend*> g_frontend{nullptr};
}  // namespace

Frontend* CurrentFrontend() { return g_frontend.load(); }
void SetCurrentFrontend(Frontend* frontend) { g_frontend.store(frontend); }

}  // namespace orv
