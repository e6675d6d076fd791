#pragma once
// The service writes its JSON by appending text; it has no JSON library. These
// are the pieces every list shares: string escaping and cutting identifier
// lists apart.

#include <string>
#include <vector>

// Appends `text` to `json` as the contents of a JSON string (without the
// quotation marks) and returns the result. Text stops at the first byte that
// does not begin a well-formed UTF-8 character: nothing malformed ever reaches
// a client.
std::string JsonEscape(const std::string& text, std::string json);

// The pieces between delimiters, in order. An empty text gives none and a
// trailing delimiter gives no empty last piece.
std::vector<std::string> SplitString(std::string text, char delimiter);

// An identifier list as the DNS-SD record carries it: "ab12:cd34".
std::vector<std::string> SplitUidList(std::string text);
