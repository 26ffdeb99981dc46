// libcurl, loaded when the first transfer needs it.  The export and mail
// settings are the only users of libcurl in the service, and most devices
// never send anything: linked at start, the library and the twenty it brings
// (Kerberos, LDAP, SSH, RTMP, HTTP/2, ...) would stay mapped, with their data
// and relocations, for good.  These definitions stand for the libcurl calls
// the service makes and hand each one to the library, which is opened once.
// Without the library a transfer fails with CURLE_FAILED_INIT and the reason
// is logged once.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "foundation/dl/library.h"
#include "foundation/log/log.h"

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Api {
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  char* (*easyEscape)(CURL*, const char*, int) = nullptr;
  void (*free)(void*) = nullptr;
  CURLcode (*easyRecv)(CURL*, void*, size_t, size_t*) = nullptr;
  CURLcode (*easySend)(CURL*, const void*, size_t, size_t*) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
  bool loaded = false;
};

Api Load() {
  Api api;
  hesk::dl::Library library(kLibrary);
  if (!library.error().empty()) {
    hesk::log::Error(library.error());
    return api;
  }
  const auto& l = library;
  api.loaded = l.Resolve("curl_global_init", api.globalInit) && l.Resolve("curl_easy_init", api.easyInit) &&
               l.Resolve("curl_easy_cleanup", api.easyCleanup) && l.Resolve("curl_easy_setopt", api.easySetopt) &&
               l.Resolve("curl_easy_perform", api.easyPerform) && l.Resolve("curl_easy_getinfo", api.easyGetinfo) &&
               l.Resolve("curl_easy_strerror", api.easyStrerror) && l.Resolve("curl_easy_escape", api.easyEscape) &&
               l.Resolve("curl_free", api.free) && l.Resolve("curl_easy_recv", api.easyRecv) &&
               l.Resolve("curl_easy_send", api.easySend) && l.Resolve("curl_slist_append", api.slistAppend) &&
               l.Resolve("curl_slist_free_all", api.slistFreeAll);
  if (!api.loaded) hesk::log::Errorf("{} lacks a function the service calls", kLibrary);
  // The library stays loaded: what it handed out may be in use anywhere.
  library.Keep();
  return api;
}

// Loaded at the first call, once, whichever thread makes it.
const Api& Curl() {
  static const Api api = Load();
  return api;
}

// Everything the library hands out came from a loaded library: the calls
// that only give back what it handed out need not load it.
const Api* Loaded() {
  const Api& api = Curl();
  return api.loaded ? &api : nullptr;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Api* api = Loaded();
  return api ? api->globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Api* api = Loaded();
  return api ? api->easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  if (const Api* api = Loaded(); api && curl) api->easyCleanup(curl);
}

// curl's own signatures end their fixed arguments with an enumeration, whose
// promoted type clang cannot match to it; an int-sized enumeration is passed
// as an int, as curl's own library reads it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// Every option's argument has the type its number range says: a long, an
// object or string pointer, a function pointer, a curl_off_t or a blob.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  const Api* api = Loaded();
  if (!api) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = api->easySetopt(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = api->easySetopt(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = api->easySetopt(curl, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = api->easySetopt(curl, option, va_arg(args, curl_off_t));
  } else {
    result = api->easySetopt(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* curl) {
  const Api* api = Loaded();
  return api ? api->easyPerform(curl) : CURLE_FAILED_INIT;
}

// Every item is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  const Api* api = Loaded();
  if (!api) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode result = api->easyGetinfo(curl, info, va_arg(args, void*));
  va_end(args);
  return result;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

const char* curl_easy_strerror(CURLcode code) {
  const Api* api = Loaded();
  return api ? api->easyStrerror(code) : "libcurl could not be loaded";
}

char* curl_easy_escape(CURL* curl, const char* text, int length) {
  const Api* api = Loaded();
  return api ? api->easyEscape(curl, text, length) : nullptr;
}

void curl_free(void* p) {
  if (const Api* api = Loaded(); api && p) api->free(p);
}

CURLcode curl_easy_recv(CURL* curl, void* buffer, size_t length, size_t* n) {
  const Api* api = Loaded();
  return api ? api->easyRecv(curl, buffer, length, n) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_send(CURL* curl, const void* buffer, size_t length, size_t* n) {
  const Api* api = Loaded();
  return api ? api->easySend(curl, buffer, length, n) : CURLE_FAILED_INIT;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Api* api = Loaded();
  return api ? api->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const Api* api = Loaded(); api && list) api->slistFreeAll(list);
}

}  // extern "C"
