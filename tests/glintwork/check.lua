-- check.lua -- the small harness the glintwork tests share: tables of named
-- cases, each a function that fails by raising; the script exits 1 when
-- any case failed, after running them all.
local check = {failed = 0, ran = 0}

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

function check.eq(got, want, what)
  if got ~= want then error((what and what .. ": " or "") .. "got " .. show(got) .. ", want " .. show(want), 2) end
end

function check.same(got, want, what)  -- sequences, item by item
  local g, w = table.concat(got, ","), table.concat(want, ",")
  if #got ~= #want or g ~= w then error((what and what .. ": " or "") .. "got {" .. g .. "}, want {" .. w .. "}", 2) end
end

-- Runs f, which must fail; gives the error value.
function check.fails(f, ...)
  local ok, err = pcall(f, ...)
  if ok then error("no error", 2) end
  return err
end

-- cases: {{"what must hold", function() ... end}, ...}
function check.cases(group, cases)
  for _, c in ipairs(cases) do
    check.ran = check.ran + 1
    local ok, err = xpcall(c[2], debug.traceback)
    if not ok then
      check.failed = check.failed + 1
      io.stderr:write(group .. " / " .. c[1] .. ": " .. tostring(err) .. "\n")
    end
  end
end

function check.done()
  print(string.format("%d cases, %d failed", check.ran, check.failed))
  os.exit(check.failed == 0 and 0 or 1)
end

return check
