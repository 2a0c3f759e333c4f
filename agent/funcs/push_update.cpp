#include "agent/funcs/push_update.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

#include "agent/config/config.h"

namespace agent::funcs {
namespace {
size_t Collect(char* ptr, size_t size, size_t nmemb, void* userdata) {
  static_cast<std::string*>(userdata)->append(ptr, size * nmemb);
  return size * nmemb;
}
}  // namespace

PushOutcome PushUpdate(const std::string& data, int64_t port) {
  if (data.size() < 32) return {1, "invalid input " + data};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/update";

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  if (!curl) return {1, "error: cannot create an HTTP client"};
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Loopback requests never go through a proxy from the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (rc != CURLE_OK) {
    std::string err = "Post \"" + url + "\": " + (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));
    return {1, "error: " + err};
  }
  if (status == 200) return {0, "success"};
  return {1, "error: " + body};
}

void Update(const std::string& data) {
  const auto outcome = PushUpdate(data, config::Config()->http.listen_port);
  std::fputs((outcome.output + "\n").c_str(), stdout);
  std::fflush(stdout);
  std::exit(outcome.exit_status);
}

}  // namespace agent::funcs
