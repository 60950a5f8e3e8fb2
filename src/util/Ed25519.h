/*
 * Declares one free function taking three text views, returning a bool.
 */
#pragma once
#include <string>
#include <string_view>
namespace qor::ed25519 {
bool Verify(std::string_view publicHex, std::string_view message, std::string_view signatureText);
}
