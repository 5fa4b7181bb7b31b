#include "web/engine.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "web/compress.h"
#include "web/form.h"

namespace vorn::web::internal {
namespace {

// Any path, including ones whose decoded form holds a line break.
constexpr char kAnyPath[] = "[\\s\\S]*";

thread_local Exchange* current = nullptr;

// The request as the handler sees it: the library's, with what the
// connection layer kept of its head.
Request Full(const httplib::Request& req) {
  Request full(req);
  if (current) {
    full.answered = current->answered;
    if (!current->accept_encoding.empty()) {
      full.headers.emplace("Accept-Encoding", current->accept_encoding);
    }
  }
  return full;
}

// Runs the handler, then compresses its answer as the request allows.
void Answer(const web::Handler& handler, const Request& req,
            httplib::Response& res) {
  handler(req, res);
  CompressAnswer(req.get_header_value("Accept-Encoding"), res);
}

// Reads the body of `req` through `reader` into `full`: a form into its
// text fields, decoded, and the files the handler reads (Limits::kept_uploads),
// kept by Upload; anything else into the body. At most `allowance` bytes and
// kMaxFormFields fields are taken; `too_large` tells when there were more.
bool ReadBody(const httplib::Request& req, const httplib::ContentReader& reader,
              uint64_t allowance, const Limits& limits, Request& full,
              bool& too_large) {
  uint64_t most = allowance;
  if (req.has_header("Content-Length")) {
    most = std::min(most, req.get_header_value<uint64_t>("Content-Length"));
  }
  uint64_t taken = 0;
  auto left = [&] { return most - std::min(most, taken); };
  auto take = [&](std::size_t n) {
    taken += n;
    too_large = taken > allowance;
    return !too_large;
  };
  if (IsUrlEncodedForm(req)) {
    FormDecoder form(full.form, most);
    auto fed = [&](const char* data, std::size_t n) {
      too_large = !take(n) || !form.Feed(std::string_view(data, n));
      return !too_large;
    };
    if (!reader(fed)) return false;
    too_large = !form.Finish();
    return !too_large;
  }
  if (!req.is_multipart_form_data()) {
    // The body is read once, into room made for it up front when its
    // length is known.
    if (req.has_header("Content-Length")) full.body.reserve(most);
    return reader([&](const char* data, std::size_t n) {
      if (!take(n)) return false;
      full.body.append(data, n);
      return true;
    });
  }
  // A body of unknown length may be as long as its allowance.
  const bool in_memory = most <= limits.upload_memory;
  // The names of kept_uploads not yet met.
  std::vector<std::string_view> wanted(limits.kept_uploads.begin(),
                                       limits.kept_uploads.end());
  std::size_t parts = 0;
  std::shared_ptr<Upload> upload;
  httplib::Params::iterator field = full.form.end();
  auto end_part = [&] {
    if (upload) upload->Finish();
    upload.reset();
    if (field != full.form.end()) {
      field->second = FittedField(std::move(field->second));
    }
    field = full.form.end();
  };
  bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        end_part();
        // Dropped files count too: each costs its parsing.
        if (parts++ == kMaxFormFields) {
          too_large = true;
          return false;
        }
        if (part.filename.empty()) {
          field = full.form.emplace(part.name, std::string());
          return true;
        }
        auto name = std::find(wanted.begin(), wanted.end(), part.name);
        if (name != wanted.end()) {
          wanted.erase(name);
          upload = std::make_shared<Upload>(part.name, part.filename,
                                            part.content_type, in_memory);
          full.uploads.push_back(upload);
        }
        return true;
      },
      [&](const char* data, std::size_t n) {
        if (!take(n)) return false;
        std::string_view piece(data, n);
        if (upload) return upload->Append(piece);
        if (field != full.form.end()) {
          GrowField(field->second, piece, left());
        }
        return true;
      });
  end_part();
  return read;
}

}  // namespace

ExchangeScope::ExchangeScope(Exchange* exchange) : previous_(current) {
  current = exchange;
}

ExchangeScope::~ExchangeScope() { current = previous_; }

Engine::Engine(web::Handler handler, const Limits& limits) {
  set_keep_alive_max_count(limits.keep_alive_requests);
  set_keep_alive_timeout(limits.keep_alive.count());
  set_payload_max_length(limits.max_body);

  auto without_body = [handler](const httplib::Request& req,
                                httplib::Response& res) {
    Answer(handler, Full(req), res);
  };
  Get(kAnyPath, without_body);
  Options(kAnyPath, without_body);
  // Bodies are read here, whatever their type, so that the library's own
  // form parsing (and its size bound) never runs.
  auto with_body = [handler, limits](const httplib::Request& req,
                                     httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    Exchange* exchange = current;
    uint64_t allowance = exchange ? exchange->allowance : limits.max_body;
    Request full = Full(req);
    bool too_large = false;
    if (!ReadBody(req, reader, allowance, limits, full, too_large)) {
      // The library has set 400 for a body that could not be read.
      if (too_large || (exchange && exchange->too_large)) {
        res.status = 413;
        if (exchange) exchange->too_large = true;
      } else if (exchange && exchange->too_slow) {
        res.status = 408;
      }
      // The rest of the body is not read: the connection ends.
      res.set_header("Connection", "close");
      return;
    }
    if (exchange) exchange->body_read = true;
    Answer(handler, full, res);
  };
  Post(kAnyPath, with_body);
  Put(kAnyPath, with_body);
  Patch(kAnyPath, with_body);
  Delete(kAnyPath, with_body);
}

}  // namespace vorn::web::internal
