// HTTP basic authorization: builds the AUTHORIZATION header value that QorDownloadHttp::Start
// sends when given as `auth`. The value is a credential; nothing here logs it.
#pragma once

#include <string>
#include <string_view>

namespace qor {

class WebRequestHelper {
public:
    // "Basic " + Base64(ISO-8859-1(username + ":" + password)). The arguments are UTF-8; every
    // character outside ISO-8859-1 (and every malformed UTF-8 sequence) becomes one "?".
    static std::string HttpBasicAuth(std::string_view username, std::string_view password);
};

}  // namespace qor
