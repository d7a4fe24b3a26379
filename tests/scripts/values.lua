-- Lua values go into the host and come back through a pointer heap variable.
local function roundtrip(v)
  local p = zym.ptr(v)
  local back = zym.deref(p)
  zym.free(p)
  return back
end

local function show(v)
  if type(v) ~= "table" then return tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. show(v[k]) end
  return "{" .. table.concat(parts, " ") .. "}"
end

print("-- plain values: host type, then the value back")
local cases = {
  {"small integer", 42}, {"negative", -7}, {"32-bit edge", 2147483647},
  {"past 32 bits", 2147483648}, {"large negative", -9007199254740993},
  {"float", 2.5}, {"integral float", 3.0}, {"string", "héllo\0x"}, {"empty string", ""},
  {"true", true}, {"false", false},
}
for _, c in ipairs(cases) do
  local back = roundtrip(c[2])
  print(c[1], zym.type(c[2]), math.type(back) or type(back), show(back) == show(c[2]) and "same" or show(back))
end
print("nil", zym.type(nil), roundtrip(nil))

print("-- typed constructors")
for _, c in ipairs({{"byte", zym.byte(200)}, {"byte from boolean", zym.byte(true)}, {"int", zym.int(-300)},
                    {"long", zym.long(5)}, {"long64", zym.long64(5)}, {"double", zym.double(5)},
                    {"null objref", zym.objref(nil)}}) do
  print(c[1], zym.type(c[2]), tostring(c[2]), roundtrip(c[2]))
end

print("-- range and type errors")
for _, c in ipairs({{zym.byte, 256}, {zym.byte, -1}, {zym.int, 40000}, {zym.long, 2^31},
                    {zym.long, 1.5}, {zym.double, "1"}}) do
  local ok, err = pcall(c[1], c[2])
  print(ok, err)
end

print("-- sequences become arrays of one type")
for _, c in ipairs({{1, 2, 3}, {1, 1 << 40}, {1, 2.5}, {"a", "b"}, {true, false}}) do
  print(zym.type(c), show(roundtrip(c)))
end
print(zym.type(zym.array("byte", {1, 2, 255})), show(roundtrip(zym.array("byte", {1, 2, 255}))))
print(zym.type(zym.array("int", {1, -2})), show(roundtrip(zym.array("int", {1, -2}))))
print(zym.type(zym.array("double", {1, 2})), show(roundtrip(zym.array("double", {1, 2}))))
print(pcall(zym.array, "byte", {1, 300}))
print(pcall(zym.array, "word", {1}))
for _, bad in ipairs({{1, "a"}, {1, nil, 3}, {}, {1, x = 2}, {{1}, {2}}}) do
  print(pcall(zym.type, bad))
end

print("-- string keys become an anonymous structure")
print(zym.type({name = "x", n = 1}), show(roundtrip({name = "x", n = 1, r = 0.5})))
print(pcall(zym.ptr, {inner = {1, 2}}))
local cyc = {}
cyc.self = cyc
print(pcall(zym.type, cyc))
print(pcall(zym.type, print))
