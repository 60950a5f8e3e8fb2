/*
 * Answers false for every key, message and signature, reading none.
 */
#include "util/Ed25519.h"
namespace qor::ed25519 {
bool Verify(std::string_view, std::string_view, std::string_view) { return false; }
}
