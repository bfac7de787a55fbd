#pragma once
#include <span>
#include <string>
#include <string_view>

#include "cadentia/enrich/lastfm_api.hpp"

namespace cadentia::enrich::detail {

// Turns an HTTP status and body into an answer: a whole JSON document (only space, tab, line
// feed and carriage return around it) that is not an object with an "error" member is a
// document when the status is below 300; Last.fm's error envelope is read by its code whatever
// the status; everything else is unavailable.
ApiAnswer classify_answer(long status, std::string_view body);

// The query string (without "?") of one request: method, api_key, format, autocorrect, then
// `params`, names and values form-URL-encoded.
std::string request_query(std::string_view method, std::string_view api_key,
                          std::span<const ApiParam> params);

}  // namespace cadentia::enrich::detail
