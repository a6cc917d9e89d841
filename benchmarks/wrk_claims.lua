-- wrk script of the HTTP benchmarks: requests made once per thread from
-- the environment, sent in turn, and one summary line for the scripts.
--   ZK_WRK_METHOD  GET (default) or POST
--   ZK_WRK_PATH    the request target (default /healthz)
--   ZK_WRK_CLAIMS  a file of claim records, one a line: a POST sends them
--                  in turn as its body
--   ZK_WRK_FORM    text (the record itself, text/plain), json
--                  ({"record": "..."}), ndjson or csv (ZK_WRK_BATCH lines of
--                  the file per request: one JSON object or CSV line each)
--   ZK_WRK_BATCH   claims per request of a batch form (default 100)
--   ZK_WRK_CSV     for csv: a CSV file whose first line is the header, used
--                  in place of ZK_WRK_CLAIMS
--   ZK_WRK_TOKEN   a bearer token to send, if any
--   ZK_WRK_DELAY_MS  a pause of each connection between its requests, for
--                  a paced rate: connections * 1000 / (pause + latency) req/s
-- The last line it prints: "zk-wrk requests=N rps=R p50_us=A p99_us=B
-- p999_us=C max_us=D errors=E non2xx=F".

local requests = {}
local next_request = 0
local pause_ms = tonumber(os.getenv("ZK_WRK_DELAY_MS") or "0")

local function lines_of(path)
  local out = {}
  for line in io.lines(path) do
    line = line:gsub("\r$", "")
    if #line > 0 then out[#out + 1] = line end
  end
  return out
end

local function json_text(s)
  return '"' .. s:gsub('[%c"\\]', function(c) return string.format("\\u%04x", c:byte()) end) .. '"'
end

function init(args)
  local method = os.getenv("ZK_WRK_METHOD") or "GET"
  local path = os.getenv("ZK_WRK_PATH") or "/healthz"
  local form = os.getenv("ZK_WRK_FORM") or "text"
  local batch = tonumber(os.getenv("ZK_WRK_BATCH") or "100")
  local headers = {}
  local token = os.getenv("ZK_WRK_TOKEN")
  if token and #token > 0 then headers["Authorization"] = "Bearer " .. token end
  if method == "GET" then
    requests[1] = wrk.format("GET", path, headers)
    return
  end
  if form == "csv" then
    local rows = lines_of(os.getenv("ZK_WRK_CSV"))
    local header = table.remove(rows, 1)
    headers["Content-Type"] = "text/csv"
    for first = 1, #rows, batch do
      local body = { header }
      for i = first, math.min(first + batch - 1, #rows) do body[#body + 1] = rows[i] end
      requests[#requests + 1] = wrk.format("POST", path, headers, table.concat(body, "\n") .. "\n")
    end
    return
  end
  local claims = lines_of(os.getenv("ZK_WRK_CLAIMS"))
  if form == "text" then
    headers["Content-Type"] = "text/plain"
    for i = 1, #claims do requests[i] = wrk.format("POST", path, headers, claims[i]) end
  elseif form == "json" then
    headers["Content-Type"] = "application/json"
    for i = 1, #claims do
      requests[i] = wrk.format("POST", path, headers, '{"record": ' .. json_text(claims[i]) .. '}')
    end
  elseif form == "ndjson" then
    headers["Content-Type"] = "application/x-ndjson"
    for first = 1, #claims, batch do
      local body = {}
      for i = first, math.min(first + batch - 1, #claims) do
        body[#body + 1] = '{"record": ' .. json_text(claims[i]) .. '}'
      end
      requests[#requests + 1] = wrk.format("POST", path, headers, table.concat(body, "\n") .. "\n")
    end
  else
    error("ZK_WRK_FORM: unknown form " .. form)
  end
end

function request()
  next_request = next_request % #requests + 1
  return requests[next_request]
end

if pause_ms > 0 then
  function delay() return pause_ms end
end

function done(summary, latency, _)
  local e = summary.errors
  io.write(string.format("zk-wrk requests=%d rps=%.1f p50_us=%d p99_us=%d p999_us=%d max_us=%d errors=%d non2xx=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6), latency:percentile(50),
    latency:percentile(99), latency:percentile(99.9), latency.max,
    e.connect + e.read + e.write + e.timeout, e.status))
end
