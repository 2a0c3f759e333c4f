/*
 * Answers with a JSON object that maps paths of the interface to short descriptions in Chinese.
 */
#include <httplib.h>

#include <map>

#include "agent/http/routes/routes.h"
#include "common/json/encode.h"

namespace agent::http {

// The text is kept by hand apart from the route table, so a route added there does not appear here
// by itself.
void Index(const httplib::Request&, httplib::Response& res) {
  // Built per request; a description only ("/debug/transferAddr" has no route).
  const std::map<std::string, std::string> index = {
      {"/api/config", "查看配置文件"},   {"/api/metrics", "获取监控数据"},
      {"/api/update", "上传监控数据"},   {"/api/upload", "上传监控数据(新)"},
      {"/api/stats", "查看统计信息"},    {"/api/version", "查看版本信息"},
      {"/api/reload", "重新加载配置"},   {"/api/dbmodel", "缓存查询"},
      {"/debug/pprof", "pprof性能检测"}, {"/debug/transferAddr", "用于配置动态修改调试"},
  };
  res.status = 200;
  res.set_content(common::json::EncodeStringMap(index), kJsonType);
}

}  // namespace agent::http
