-- Pointers to heap variables, the live counts, and a session reset.
local base = zym.stats()
local p = zym.ptr(10)
local q = zym.ptr({x = 1, y = 2.5})
print(p, zym.deref(p), p.value, zym.deref(q).X, zym.deref(q).Y)
p.value = "changed"
zym.assign(q, {1, 2, 3})
print(zym.deref(p), #q.value, zym.type(q))
local r = zym.ptr(p)  -- a pointer to a pointer
print(zym.deref(r) == p, zym.deref(zym.deref(r)))
print("heap variables added:", zym.stats().heap_vars - base.heap_vars)

print("-- freeing")
zym.free(r)
print(zym.valid(r), tostring(r), pcall(zym.deref, r))
print(pcall(zym.free, r))
print(pcall(function() return r.value end))
print(pcall(function() r.other = 1 end))
print("heap variables added:", zym.stats().heap_vars - base.heap_vars)

print("-- objects are destroyed, not freed")
local o = zym.new("ZYMFWSAVEABLE")
local as_ptr = zym.deref(zym.ptr(zym.array("ptr", {p})))[1]
print(pcall(zym.free, o))
print(as_ptr == p)

print("-- counts")
local s = zym.stats()
print(s.heap_vars, s.held_heap_vars, s.temporaries, s.named_vars, s.memory_blocks)
local box = zym.var(1)
print("named variables with a box:", zym.stats().named_vars)
box = nil
collectgarbage()
collectgarbage()
print("after the box is collected:", zym.stats().named_vars)

print("-- a reset ends the session: every handle from before is stale")
local keep = zym.var(5)
zym.reset()
local after = zym.stats()
print(after.heap_vars, after.named_vars, after.temporaries)
for _, h in ipairs({o, p, keep}) do print(zym.valid(h), tostring(h)) end
print(pcall(zym.deref, p))
print(pcall(function() return o:DORESTORE() end))
print(pcall(function() return keep.value end))
print(pcall(zym.call, "ZYMFWSAVEABLERESTOREARRAY", {o}))
zym.destroy(o)  -- nothing to destroy
print("classes and routines stay:", zym.exists("ZYMFWSAVEABLE::DORESTORE"), zym.new("ZYMFWSAVEABLE") ~= nil)

print("-- a reset asked for inside a routine is refused and changes nothing")
local live = zym.var(1)
zym.procedure("RESETS", function() zym.reset() end)
print(pcall(zym.call, "RESETS"))
print(zym.valid(live), live.value)
