-- A query answered by behaviours written in Lua: the query arrives as the
-- data of EXECUTE, and SETRESULT on it is the answer SENDQUERY returns.
local handler = zym.new("ZYMFWMESSAGEHANDLER")
handler:SCOPEMESSAGE("sum?")
zym.class("ADDER", {
  base = "ZYMFWBEHAVIOR",
  fields = {{"AMOUNT", "long"}},
  procedures = {
    EXECUTE = {function(self, query)
      local so_far = query:RESULT()
      if type(so_far) ~= "number" then so_far = 0 end
      query:SETRESULT(so_far + zym.field(self, "AMOUNT"))
    end, max = 2},
  },
})
for _, amount in ipairs({1, 20, 300}) do
  local a = zym.new("ADDER", {HANDLER = handler, MESSAGESTRING = "sum?", REGISTER = 1})
  zym.setfield(a, "AMOUNT", amount)
end
local q = zym.new("ZYMFWQUERY", {HANDLER = handler, MESSAGESTRING = "sum?"})
print(q:RESULT())
print(q:SENDQUERY())
print(q:SENDQUERY())  -- the earlier result is where the next answers start

print("-- a stored response answers after the Lua ones (higher HVID)")
zym.new("ZYMFWQUERYBEHAV", {HANDLER = handler, MESSAGESTRING = "sum?", REGISTER = 1, RESPONSE = {1, 2}})
local r = q:SENDQUERY()
print(#r, r[1], r[2])

print("-- the wrong data for a query-response behaviour")
local b = zym.new("ZYMFWQUERYBEHAV", {MESSAGESTRING = "other"})
local ok, err = pcall(b.EXECUTE, b, handler)
print(ok, err.code, err.text)
ok, err = pcall(b.EXECUTE, b)
print(ok, err.routine)
