// Which addresses an upload may go to: the makers' web service (its host or any host below it,
// over https only) or a service on this machine ("127.0.0.1" or "localhost", http or https), at
// exactly the path of the artwork and the kind of upload in question.
//
// The address travels to curl unchanged, so the rule also refuses everything that curl would read
// differently from us: user information ("https://localhost:@other.host/..." would send the take
// and the bearer token to the other host), URL globbing braces and brackets in the host, and a
// port that is not a number.
#pragma once

#include <string_view>

namespace tavrin::sync {

// The build's makers' web domain (its site host).
std::string_view makers_web_domain();

// True when `url` may receive an upload of `kind` ("segment" or "process") for the artwork
// `artwork_id`. Compared byte for byte: no decoding, no case folding. Pure.
bool check_cloud_url(std::string_view url, std::string_view artwork_id, std::string_view kind,
                     std::string_view domain = makers_web_domain());

}  // namespace tavrin::sync
