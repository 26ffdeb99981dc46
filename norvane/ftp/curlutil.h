#pragma once
// Small pieces shared by the libcurl users of the export settings.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "foundation/error/error.h"

namespace hesk::norvane::curlutil {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// A fresh handle (libcurl's global set-up done once), with no signals used
// for time-outs, so it is safe on any thread.
Easy NewEasy();

// The error text of a failed transfer: libcurl's detailed message when it
// gave one, else the code's text.
std::string ErrorText(CURLcode code, const char* errbuf);

// Host part of a URL: IPv6 addresses in brackets.
std::string UrlHost(const std::string& host);

// Sends a raw line on a connect-only connection and reads the complete
// reply (multi-line replies included); gives the reply code.
Result<int> Command(CURL* c, std::string_view line, int timeoutMs);
// Reads one complete reply.
Result<int> ReadReply(CURL* c, int timeoutMs);

}  // namespace hesk::norvane::curlutil
