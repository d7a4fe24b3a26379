-- glintwork.lua -- the framework for Lua programs: handlers and their
-- chains, behaviours (closures, named functions and the ready-made kinds),
-- sends that say what happened, queries, the data map, classes, save and
-- restore. Built on the library `zym`, the host's own view, which stays as
-- it is; everything here speaks Lua: lower-case names, booleans, nil for
-- nothing, sequences for lists, errors that print and carry fields.
local zym = require "zym"
local core = require "glintwork.core"

local gw = {version = zym.version}

local RAWKEY = core.RAWKEY  -- a wrapper's own slot for its zym handle
local rawz = {}  -- wrapper -> the zym handle it stands for
setmetatable(rawz, {__mode = "k"})
local wrapped = setmetatable({}, {__mode = "v"})  -- HVID -> wrapper

local own_source = debug.getinfo(1, "S").source

---------------------------------------------------------------------------
-- Errors

-- Codes a program may compare `err.code` with.
gw.codes = {
  FREE_TEXT = -3,  -- the framework's own refusals (a handler loop, say)
  NOT_STRING = -175,
  WRONG_CLASS = -497,
  NOT_OBJREF = -680,
  WRONG_TYPE = -1001,
  NOT_POINTER = -1002,
  NOT_SCALAR = -1003,
  ARG_COUNT = -1010,
  UNKNOWN_KEYWORD = -1012,
  NO_SUCH_ROUTINE = -1020,
  NO_SUCH_METHOD = -1021,
  NO_SUCH_CLASS = -1022,
  NOT_A_FUNCTION = -1023,
  BAD_NAME = -1024,
  NAME_TAKEN = -1025,
  NO_SUCH_FIELD = -1031,
  OUT_OF_RANGE = -1040,
  OUT_OF_MEMORY = -1050,
  NO_SUCH_OBJECT = -1060,
  NO_SUCH_HEAP_VAR = -1061,
  BUSY = -1090,
  LUA_ERROR = -9001,  -- a Lua error that crossed the host (kept as raised)
  USAGE = -9100,      -- a function of this module called the wrong way
}

local Error = {__name = "glintwork error"}
Error.__tostring = function(e) return e.message end
Error.__concat = function(a, b) return tostring(a) .. tostring(b) end
Error.__eq = function(a, b) return a.code == b.code and a.message == b.message end
-- err:find(...), err:match(...) and the rest read the message.
Error.__index = function(_, k)
  local f = string[k]
  if f == nil then return nil end
  return function(self, ...) return f(self.message, ...) end
end

-- "file:line: " of the first caller outside this file.
local function where()
  for level = 2, 64 do
    local info = debug.getinfo(level, "Sl")
    if info == nil then break end
    if info.source ~= own_source and info.currentline > 0 then return info.short_src .. ":" .. info.currentline .. ": " end
    if info.source ~= own_source and info.what == "main" then break end
  end
  return ""
end

local function new_error(code, text, routine)
  local message = where() .. (routine and routine ~= "" and routine .. ": " or "") .. text
  return setmetatable({message = message, text = text, code = code, routine = routine ~= "" and routine or nil}, Error)
end

function gw.iserror(x) return getmetatable(x) == Error end

-- A host error (a table from zym) becomes ours; a usage error of zym (a
-- string "where: zym.fn: text") too; anything else a Lua program raised
-- goes on as it was raised.
local function lift(err)
  if getmetatable(err) == Error then return err end
  if type(err) == "table" and type(err.code) == "number" and type(err.text) == "string" then
    return new_error(err.code, err.text, err.routine)
  end
  if type(err) == "string" then
    local text = err:match("^[^:]*:%d+: (zym%.%a+: .*)$") or err:match("^(zym%.%a+[ :].*)$")
      or err:match("^[^:]*:%d+: (glintwork%.%a+: .*)$") or err:match("^(glintwork%.%a+: .*)$")
      -- zym's method callers (a destroyed object, an argument with no host
      -- form) word theirs "method NAME: ...", a keyword with no host form
      -- "keyword NAME ...". Called straight from here they carry no place;
      -- one with a place was raised by a program's own code.
      or err:match("^(method [%w_]+: .*)$") or err:match("^(keyword [%w_]+[ :].*)$")
    if text then return new_error(gw.codes.USAGE, text) end
  end
  return err
end


local function usage(fn, text) error(new_error(gw.codes.USAGE, "glintwork." .. fn .. ": " .. text), 0) end

-- A table of options (or a definition) holds only the keys `known` names,
-- so that a misspelled one is refused rather than left without effect.
local function known_keys(fn, t, known, what)
  for k in pairs(t) do
    if not known[k] then usage(fn, "unknown " .. (what or "option") .. " " .. tostring(k)) end
  end
  return t
end
-- Each option with the Lua type its value must have: a flag given as 0 or
-- "no" would otherwise read as true.
local ON_OPTIONS = {name = "string", scope = "boolean", register = "boolean"}
local KIND_OPTIONS = {scope = "boolean", register = "boolean"}
-- A call's options: nothing for none, else a table of the keys `known` names.
local function options_arg(fn, options, known)
  options = options or {}
  if type(options) ~= "table" then usage(fn, "the options must be a table") end
  known_keys(fn, options, known)
  for k, v in pairs(options) do
    if type(v) ~= known[k] then
      usage(fn, "option " .. k .. " must be a " .. known[k] .. " (got " .. type(v) .. ")")
    end
  end
  return options
end

local function rethrow(ok, ...)
  if ok then return ... end
  error(lift((...)), 0)
end
-- Runs f(...) and raises its failure as our error.
local function guarded(f, ...) return rethrow(pcall(f, ...)) end

---------------------------------------------------------------------------
-- Wrappers: one per object while a program holds it.

local function raw(x)
  local r = rawz[x]
  if r ~= nil then return r end
  return x
end
gw.raw = raw

-- Lua values to what zym takes: our objects as their handles, inside
-- sequences too.
-- `inside` holds the tables being walked: a table met again inside itself
-- is left as it is, for zym to name ("a table that contains itself").
local function unwrap(v, inside)
  if type(v) ~= "table" then return v end
  local r = rawz[v]
  if r ~= nil then return r end
  if getmetatable(v) ~= nil then return v end
  inside = inside or {}
  if inside[v] then return v end
  inside[v] = true
  local copy, changed = {}, false
  for k, x in pairs(v) do
    local y = unwrap(x, inside)
    changed = changed or y ~= x
    copy[k] = y
  end
  inside[v] = nil
  return changed and copy or v
end

local unwrapargs  -- every argument unwrapped
local classify  -- defined below: the metatable for an object of a class
local wrap      -- a zym handle as our object

-- Values from zym back to Lua: handles as our objects, structures with
-- their tags in lower case.
local function lower_value(v)
  local t = type(v)
  if t == "userdata" then return wrap(v) end
  if t ~= "table" then return v end
  local out = {}
  for k, x in pairs(v) do
    if type(k) == "string" then k = k:lower() end
    out[k] = lower_value(x)
  end
  return out
end

-- A new wrapper of the kind `mt` for the handle `h` (HVID `id`), kept as
-- the one wrapper of that object.
local function adopt(mt, h, id)
  local w = setmetatable({}, mt)
  rawz[w] = h
  rawset(w, RAWKEY, h)  -- where the module's C functions find it
  wrapped[id] = w
  return w
end

wrap = function(h)
  if h == nil then return nil end
  if type(h) ~= "userdata" then return h end
  local ok, id = pcall(zym.hvid, h)
  if not ok then return h end  -- a variable box, a typed value
  local w = wrapped[id]
  if w ~= nil then return w end
  local cls
  ok, cls = pcall(zym.classof, h)
  if not ok or cls == nil or cls == "" then return h end  -- a pointer stays a handle
  local mt = classify(h)
  if mt == nil then return h end
  return adopt(mt, h, id)
end
gw.wrap = wrap

local function destroy(x) guarded(zym.destroy, raw(x)) end
gw.destroy = destroy

local function hvid(x) return zym.hvid(raw(x)) end
gw.hvid = hvid

local function same(a, b) return rawz[a] == rawz[b] end

-- The methods every object made here shares.
local Object = {}
function Object:destroy() destroy(self) end
function Object:valid() return zym.valid(raw(self)) end
function Object:class() return zym.classof(raw(self)) end
function Object:hvid() return hvid(self) end
function Object:field(tag) return lower_value(guarded(zym.field, raw(self), tag)) end
function Object:setfield(tag, v) guarded(zym.setfield, raw(self), tag, unwrap(v)) end
-- A method by its host name: obj:call("GO", ...).
function Object:call(method, ...) return lower_value(guarded(zym.method, raw(self), method, nil, unwrapargs(...))) end

-- A function giving every argument through f, as many as were given.
local function through(f)
  return function(...)
    local n = select("#", ...)
    if n == 0 then return end
    if n == 1 then return f((...)) end
    local t = table.pack(...)
    for i = 1, n do t[i] = f(t[i]) end
    return table.unpack(t, 1, n)
  end
end
unwrapargs = through(unwrap)
local lower_args = through(lower_value)  -- what zym gives, as ours

local function kind(name, methods, parent)
  local mt = {__name = name}
  local index = setmetatable(methods, {__index = parent or Object})
  mt.__index = index
  mt.__tostring = function(self)
    local r = raw(self)
    if not zym.valid(r) then return name .. " (" .. tostring(r):match("%((.*)%)") .. ")" end
    return name .. " #" .. zym.hvid(r)
  end
  mt.__close = function(self) destroy(self) end
  mt.__eq = same
  -- A wrapper is made afresh once the program lets it go, so a field put on
  -- it would be lost without a word: none is taken.
  mt.__newindex = function(_, k)
    error(new_error(gw.codes.USAGE, "glintwork: a " .. name .. " takes no field of the program's (" .. tostring(k)
      .. "): keep it in a table keyed by the object, or give a class written in Lua the field"), 0)
  end
  return mt, index
end

local function as_bool(b) return b == 1 or b == true end
local function seq(v) if type(v) == "table" then return v end return {} end

-- A message given to `fn`, checked to be a string.
local function message_arg(fn, m)
  if type(m) ~= "string" then usage(fn, "the message must be a string (got " .. type(m) .. ")") end
  return m
end

local function handler_arg(fn, h, what)
  if h == nil then return nil end
  local r = rawz[h]
  if r == nil or not zym.isa(r, "ZYMFWMESSAGEHANDLER") then
    usage(fn, (what or "the handler") .. " must be a handler (got " .. tostring(h) .. ")")
  end
  return r
end

---------------------------------------------------------------------------
-- Handlers

local Handler, HandlerMethods = kind("handler", {})

function gw.handler(parent)
  local kw = nil
  if parent ~= nil then kw = {HANDLER = handler_arg("handler", parent, "the parent")} end
  return wrap(guarded(zym.new, "ZYMFWMESSAGEHANDLER", kw))
end

-- A handler's wrapper from its handle, also for one that went: the
-- program's own when it holds one, else a handler that reads as destroyed,
-- so that it compares, prints and answers valid() as a handler still.
local function handler_wrapper(h)
  if h == nil then return nil end
  local id = zym.hvid(h)
  local w = wrapped[id]
  if w ~= nil or zym.valid(h) then return w or wrap(h) end
  return adopt(Handler, h, id)
end

-- The handler objects and behaviours answer to (even one that is gone);
-- nil at the top of the chain.
local function parent_of(self)
  return handler_wrapper(guarded(raw(self).HANDLER, raw(self)))
end
HandlerMethods.parent = parent_of
-- h:set_parent(p), b:set_handler(h): SETHANDLER, refusals named by the call.
local function handler_setter(fn, what)
  return function(self, p)
    local r = p == nil and zym.objref(nil) or handler_arg(fn, p, what)
    guarded(raw(self).SETHANDLER, raw(self), r)
  end
end
HandlerMethods.set_parent = handler_setter("set_parent", "the parent")

function HandlerMethods:scope(message)
  guarded(raw(self).SCOPEMESSAGE, raw(self), message_arg("scope", message))
  return self
end
function HandlerMethods:unscope(message)
  guarded(raw(self).UNSCOPEMESSAGE, raw(self), message_arg("unscope", message))
  return self
end
function HandlerMethods:scopes(message)
  return as_bool(guarded(raw(self).ISSCOPED, raw(self), message_arg("scopes", message)))
end
function HandlerMethods:messages() return seq(guarded(raw(self).SCOPEDMESSAGES, raw(self))) end
function HandlerMethods:behaviours(message)
  local list = seq(guarded(raw(self).BEHAVIORS, raw(self), message_arg("behaviours", message)))
  for i, b in ipairs(list) do list[i] = wrap(b) end
  return list
end

-- gw.top(): the session's top-level handler, made if need be.
function gw.top()
  local h = guarded(zym.new, "ZYMFWMESSAGEHANDLER")
  local top = guarded(h.HANDLER, h)
  zym.destroy(h)
  return wrap(top)
end

---------------------------------------------------------------------------
-- Behaviours

local Behaviour, BehaviourMethods = kind("behaviour", {})

function BehaviourMethods:register() guarded(raw(self).REGISTER, raw(self)) return self end
function BehaviourMethods:unregister() guarded(raw(self).UNREGISTER, raw(self)) return self end
function BehaviourMethods:registered() return as_bool(guarded(raw(self).ISREGISTERED, raw(self))) end
function BehaviourMethods:message() return guarded(raw(self).MESSAGESTRING, raw(self)) end
function BehaviourMethods:set_message(m)
  guarded(raw(self).SETMESSAGESTRING, raw(self), message_arg("set_message", m))
end
BehaviourMethods.handler = parent_of
BehaviourMethods.set_handler = handler_setter("set_handler", "the handler")

-- The keywords every behaviour's INIT takes, from our options.
local function behaviour_keywords(fn, h, message, options)
  options = options_arg(fn, options, KIND_OPTIONS)
  return {
    HANDLER = handler_arg(fn, h),
    MESSAGESTRING = message_arg(fn, message),
    SCOPE = options.scope and 1 or 0,
    REGISTER = options.register == false and 0 or 1,
  }
end

local function name_arg(fn, name, what)
  if type(name) ~= "string" then usage(fn, what .. " must be a name (got " .. type(name) .. ")") end
  return name
end

local function object_arg(fn, obj, what)
  local r = rawz[obj] or obj
  if type(r) ~= "userdata" or not zym.valid(r) then usage(fn, what .. " must be an object (got " .. tostring(obj) .. ")") end
  return r
end

-- h:procedure(message, routine [, options]): runs the procedure routine
-- named, with the message's data.
function HandlerMethods:procedure(message, routine, options)
  local kw = behaviour_keywords("procedure", self, message, options)
  kw.PROCEDURE = name_arg("procedure", routine, "the procedure")
  return wrap(guarded(zym.new, "ZYMFWPROCBEHAV", kw))
end
-- h:func(message, routine [, options]): calls the function routine named,
-- its value dropped.
function HandlerMethods:func(message, routine, options)
  local kw = behaviour_keywords("func", self, message, options)
  kw.FUNCTION = name_arg("func", routine, "the function")
  return wrap(guarded(zym.new, "ZYMFWFUNCBEHAV", kw))
end
-- h:method(message, object, method [, options]): calls the object's method.
function HandlerMethods:method(message, object, method, options)
  local kw = behaviour_keywords("method", self, message, options)
  kw.OBJECT = object_arg("method", object, "the target")
  kw.METHOD = name_arg("method", method, "the method")
  return wrap(guarded(zym.new, "ZYMFWOBJBEHAV", kw))
end
local function delayed(class, fn)
  return function(self, message, delay_message, object, method, options)
    local kw = behaviour_keywords(fn, self, message, options)
    kw.DELAYMESSAGESTRING = message_arg(fn, delay_message)
    kw.OBJECT = object_arg(fn, object, "the target")
    kw.METHOD = name_arg(fn, method, "the method")
    return wrap(guarded(zym.new, class, kw))
  end
end
-- h:delayed(trigger, delay_message, object, method [, options]): armed by
-- the trigger, calls object:method() at the next delay message.
HandlerMethods.delayed = delayed("ZYMFWDELAYBEHAV", "delayed")
-- The same, the method given the largest number the triggers carried.
HandlerMethods.delayed_arg = delayed("ZYMFWDELAYARGBEHAV", "delayed_arg")
-- h:answer(query_message, value [, options]): answers the query with a
-- copy of value.
function HandlerMethods:answer(message, value, options)
  local kw = behaviour_keywords("answer", self, message, options)
  kw.RESPONSE = unwrap(value)
  return wrap(guarded(zym.new, "ZYMFWQUERYBEHAV", kw))
end

---------------------------------------------------------------------------
-- Closures: a Lua function as a behaviour, and the connection to it

local CLOSURE_CLASS = "ZYMHOSTCLOSURE"  -- the host's class of closure behaviours
local Connection, ConnectionMethods = kind("connection", {}, BehaviourMethods)

function ConnectionMethods:disconnect() guarded(core.disconnect, hvid(self)) end
function ConnectionMethods:connected() return zym.valid(raw(self)) and core.connected(hvid(self)) end
function ConnectionMethods:block() guarded(core.block, hvid(self)) return self end
function ConnectionMethods:unblock() guarded(core.unblock, hvid(self)) return self end
function ConnectionMethods:blocked() return zym.valid(raw(self)) and core.blocked(hvid(self)) end
Connection.__close = function(self) if zym.valid(raw(self)) then self:disconnect() end end

-- What the host hands a closure that is not plain data goes through here:
-- objects as ours, structures with their fields in lower case, and a
-- query answered by what the function returns.
local Query  -- the queries' metatable, below
local asked  -- query HVID -> what its ask carries, below
local function adapter(fn)
  return function(data)
    if type(data) == "userdata" then
      local w = wrap(data)
      if getmetatable(w) == Query then
        local answer = fn(w)
        if answer ~= nil then w:answer(answer) end
        return
      end
      return fn(w)
    end
    return fn(lower_value(data))
  end
end

local bound = {}  -- name -> the function given for it
local dispatchers = {}  -- name -> the function the host calls for that name

-- A named closure calls whatever is bound to its name when it runs, so
-- that binding again changes every closure of the name, made here or
-- restored.
local function dispatcher(name)
  local d = dispatchers[name]
  if d == nil then
    d = function(data)
      local f = bound[name]
      if f == nil then error(new_error(gw.codes.USAGE, "no function is bound to the name " .. name), 0) end
      return f(data)
    end
    -- The host refuses a name that cannot be one before anything is kept.
    guarded(core.bind, name, d, adapter(d))
    dispatchers[name] = d
  end
  return d
end

-- gw.bind(name, fn): the function of every closure behaviour named so, made
-- here or restored; the last one given holds.
function gw.bind(name, fn)
  name_arg("bind", name, "the name")
  if type(fn) ~= "function" then usage("bind", "the behaviour must be a function (got " .. type(fn) .. ")") end
  dispatcher(name)
  bound[name] = fn
end

-- gw.unbind(name) -> the connections left without a function: closures of
-- that name are passed by (not run, not counted) until bound again.
local connection_of
function gw.unbind(name)
  name_arg("unbind", name, "the name")
  local ids = guarded(core.unbind, name)
  bound[name], dispatchers[name] = nil, nil
  local left = {}
  for i, id in ipairs(ids) do left[i] = connection_of(id) end
  return left
end

-- h:on(message, fn | name [, options]) -> connection
function HandlerMethods:on(message, fn, options)
  message_arg("on", message)
  options = options_arg("on", options, ON_OPTIONS)
  local name = options.name
  if type(fn) == "string" then
    name = fn
    if bound[name] == nil then usage("on", "no function is bound to the name " .. name .. " (gw.bind it first)") end
  elseif type(fn) ~= "function" then
    usage("on", "the behaviour must be a function or a bound name (got " .. type(fn) .. ")")
  elseif name ~= nil then
    gw.bind(name, fn)
  end
  if name ~= nil then fn = dispatcher(name) end
  local r = raw(self)
  if options.scope then guarded(r.SCOPEMESSAGE, r, message) end
  return connection_of(guarded(core.on, r, message, fn, adapter(fn), name, options.register ~= false))
end

-- The program's connection for a closure behaviour, or a new one.
connection_of = function(id) return wrapped[id] or adopt(Connection, core.object(id), id) end

---------------------------------------------------------------------------
-- Sending and asking

-- The wrapper of a handler the send report names, also when a behaviour
-- of that send destroyed it.
local function handler_of(id)
  if id == nil then return nil end
  local w = wrapped[id]
  if w ~= nil then return w end
  return handler_wrapper(core.object(id, true))
end

-- h:send(message [, data]) -> handled, handler, ran: a C function of its
-- own, called straight from the handlers' methods, which core.init makes.
HandlerMethods.send = core.init(lift, wrapped, handler_of, unwrap)

asked = {}  -- query HVID -> the data its ask carries, while it runs
local answers = {}  -- query HVID -> the last answer a Lua closure gave
-- Whether the host's copy of a Lua answer is that answer still.
local function same_answer(given, held)
  if type(given) == "boolean" then return held == (given and 1 or 0) end
  if type(given) == "table" then return false end
  return given == held or rawz[given] == held
end

function HandlerMethods:ask(message, data)
  local q = guarded(zym.new, "ZYMFWQUERY", {HANDLER = raw(self), MESSAGESTRING = message_arg("ask", message)})
  local id = zym.hvid(q)
  asked[id] = data
  local ok, err = pcall(q.SENDQUERY, q)
  local given = answers[id]
  asked[id], answers[id] = nil, nil
  local answered = ok and zym.field(q, "QUERY_RESULT") ~= nil
  local answer = answered and q:RESULT() or nil
  zym.destroy(q)
  if not ok then error(lift(err), 0) end
  -- A Lua answer comes back as given (true stays true, not the byte the
  -- host keeps) unless a later one replaced it.
  if given ~= nil and answered and same_answer(given, answer) then return given end
  return lower_value(answer)
end

-- The query of an ask, as a behaviour receives it.
local QueryMethods
Query, QueryMethods = kind("query", {})
function QueryMethods:data() return asked[hvid(self)] end
function QueryMethods:answer(v)
  guarded(raw(self).SETRESULT, raw(self), unwrap(v))
  answers[hvid(self)] = v
end
function QueryMethods:result()
  if zym.field(raw(self), "QUERY_RESULT") == nil then return nil end
  return lower_value(guarded(raw(self).RESULT, raw(self)))
end
function QueryMethods:message() return guarded(raw(self).MESSAGESTRING, raw(self)) end

---------------------------------------------------------------------------
-- The data map: m[key], m[key] = value (nil removes), #m, ordered pairs.

local Map = {__name = "data map"}

function gw.map(init)
  if init ~= nil and type(init) ~= "table" then usage("map", "the entries must be a table") end
  local m = wrap(guarded(zym.new, "ZYMDSMAP"))
  if init ~= nil then
    -- An entry that cannot be stored takes the map made for it along.
    local ok, err = pcall(function() for k, v in pairs(init) do m[k] = v end end)
    if not ok then
      destroy(m)
      error(err, 0)
    end
  end
  return m
end

local function key_arg(k)
  if type(k) ~= "string" then usage("map", "a key must be a string (got " .. type(k) .. ")") end
  return k
end
Map.__index = function(m, k)
  local r = raw(m)
  return lower_value(guarded(r.GETDATA, r, key_arg(k)))
end
Map.__newindex = function(m, k, v)
  local r = raw(m)
  key_arg(k)
  if v == nil then guarded(r.REMOVE, r, k) else guarded(r.INSERT, r, k, unwrap(v)) end
end
Map.__len = function(m) local r = raw(m) return guarded(r.GETSIZE, r) end
-- The keys in their order, taken when the loop starts.
function gw.keys(m)
  local r = raw(m)
  if type(r) ~= "userdata" then usage("keys", "the map must be a data map (got " .. type(m) .. ")") end
  return seq(guarded(r.GETKEYS, r))
end
Map.__pairs = function(m)
  local keys, i = gw.keys(m), 0
  return function()
    i = i + 1
    local k = keys[i]
    if k ~= nil then return k, m[k] end
  end, m, nil
end
Map.__close = function(m) destroy(m) end
Map.__eq = same
Map.__tostring = function(m) return "data map #" .. hvid(m) end

---------------------------------------------------------------------------
-- Classes written in Lua

local lua_classes = {}  -- class name (upper case) -> {fields = {lower = tag}, mt = metatable}

-- The INIT keywords our lower-case names stand for.
local keyword_names = {handler = "HANDLER", message = "MESSAGESTRING", scope = "SCOPE", register = "REGISTER",
  delay_message = "DELAYMESSAGESTRING", object = "OBJECT", method = "METHOD", response = "RESPONSE",
  procedure = "PROCEDURE", ["function"] = "FUNCTION"}

-- gw.class(name, {base = ..., fields = {name = "type", ...} or {{name, type}, ...},
--   methods = {name = function(self, ...) end}, procedures = {...}})
-- returns a constructor: Class{field = value, handler = h, ...}.
function gw.class(name, def)
  if type(name) ~= "string" then usage("class", "the name must be a string") end
  if type(def) ~= "table" then usage("class", "the definition must be a table") end
  known_keys("class", def, {base = true, fields = true, methods = true, procedures = true, execute = true}, "entry")
  -- A method that is no function would fail only when first called, far
  -- from the definition that holds the mistake.
  if def.fields ~= nil and type(def.fields) ~= "table" then usage("class", "fields must be a table") end
  for _, entry in ipairs({"methods", "procedures"}) do
    local t = def[entry]
    if t ~= nil and type(t) ~= "table" then usage("class", entry .. " must be a table of functions") end
    for k, fn in pairs(t or {}) do
      if type(k) ~= "string" or type(fn) ~= "function" then
        usage("class", entry .. "." .. tostring(k) .. " must be a function (got " .. type(fn) .. ")")
      end
    end
  end
  if def.execute ~= nil and type(def.execute) ~= "function" then
    usage("class", "execute must be a function (got " .. type(def.execute) .. ")")
  end
  local base = def.base
  if base == "behaviour" or base == "behavior" then base = "ZYMFWBEHAVIOR" end
  if base == "handler" then base = "ZYMFWMESSAGEHANDLER" end
  if lua_classes[type(base) == "table" and base.name or ""] then base = base.name end
  local fields, list = {}, {}
  local base_info = base and lua_classes[base:upper()]
  local refs = {}  -- the tags of object-reference fields, which nil clears
  if base_info then
    for k, v in pairs(base_info.fields) do fields[k] = v end
    for k in pairs(base_info.refs) do refs[k] = true end
  end
  -- Fields as a list {{name, type}, ...} keep their order; as a table
  -- {name = type} they are laid out by name.
  local given = def.fields or {}
  local names = {}
  if #given > 0 then
    for i, f in ipairs(given) do names[i] = {f[1], f[2]} end
  else
    for k, v in pairs(given) do names[#names + 1] = {k, v} end
    table.sort(names, function(a, b) return a[1] < b[1] end)
  end
  for _, f in ipairs(names) do
    if type(f[1]) ~= "string" or type(f[2]) ~= "string" then usage("class", "a field is a name and a type") end
    fields[f[1]:lower()] = f[1]:upper()
    if f[2]:lower() == "objref" then refs[f[1]:upper()] = true end
    list[#list + 1] = {f[1]:upper(), f[2]}
  end
  local procs, funcs = {}, {}
  -- A method takes its arguments as a closure takes its data (objects as
  -- ours, structures in lower case) and gives back a value zym can hold.
  local function method_of(fn) return function(self, ...) return unwrap((fn(wrap(self), lower_args(...)))) end end
  for k, fn in pairs(def.methods or {}) do funcs[k:upper()] = {method_of(fn), max = 255} end
  for k, fn in pairs(def.procedures or {}) do procs[k:upper()] = {method_of(fn), max = 255} end
  if def.execute then procs.EXECUTE = {method_of(def.execute), max = 2} end
  guarded(zym.class, name, {base = base, fields = list, functions = funcs, procedures = procs})
  local upper = name:upper()
  local info = {fields = fields, refs = refs, name = upper}
  lua_classes[upper] = info
  local ctor = {name = upper}
  setmetatable(ctor, {__call = function(_, kw) return gw.new(upper, kw) end, __name = "class"})
  return ctor
end

-- gw.new(class, keywords): INIT gets the keywords it knows, the class's own
-- fields (Lua classes) are set from the rest.
function gw.new(class, kw)
  if type(class) == "table" and class.name then class = class.name end
  if type(class) ~= "string" then usage("new", "the class must be a name") end
  if kw ~= nil and type(kw) ~= "table" then usage("new", "the keywords must be a table (got " .. type(kw) .. ")") end
  local info = lua_classes[class:upper()]
  local init, own = {}, {}
  for k, v in pairs(kw or {}) do
    if type(k) ~= "string" then usage("new", "keywords must be named") end
    local lk = k:lower()
    if info and info.fields[lk] then own[info.fields[lk]] = v
    else
      if type(v) == "boolean" then v = v and 1 or 0 end
      init[keyword_names[lk] or k:upper()] = unwrap(v)
    end
  end
  -- A behaviour made with its message answers it unless told otherwise.
  if init.REGISTER == nil and init.MESSAGESTRING ~= nil then init.REGISTER = 1 end
  local o = guarded(zym.new, class, next(init) and init or nil)
  if o == nil then return nil end
  for tag, v in pairs(own) do
    local ok, err = pcall(zym.setfield, o, tag, unwrap(v))
    if not ok then zym.destroy(o) error(lift(err), 0) end
  end
  return wrap(o)
end

-- An object of a Lua class reads and writes its own fields by name, and
-- calls its methods by their names in any case.
local function class_kind(info, parent_index)
  local methods = setmetatable({}, {__index = parent_index})
  local mt = {__name = info.name:lower()}
  mt.__index = function(self, k)
    local tag = info.fields[k]
    if tag then return lower_value(zym.field(raw(self), tag)) end
    local m = methods[k]
    if m ~= nil then return m end
    if type(k) == "string" then
      return function(s, ...) return lower_value(guarded(zym.method, raw(s), k, nil, unwrapargs(...))) end
    end
  end
  mt.__newindex = function(self, k, v)
    local tag = info.fields[k]
    if not tag then usage("class", info.name .. " has no field " .. tostring(k)) end
    -- A reference reads as nil when it names nothing, so nil writes that.
    if v == nil and info.refs[tag] then v = zym.objref(nil) end
    guarded(zym.setfield, raw(self), tag, unwrap(v))
  end
  mt.__tostring = function(self) return info.name:lower() .. " #" .. hvid(self) end
  mt.__close = function(self) destroy(self) end
  mt.__eq = same
  return mt
end

classify = function(h)
  local cls = zym.classof(h)
  local info = lua_classes[cls]
  local base_index
  if zym.isa(h, "ZYMFWMESSAGEHANDLER") then base_index = HandlerMethods
  elseif zym.isa(h, "ZYMFWBEHAVIOR") then base_index = BehaviourMethods
  elseif zym.isa(h, "ZYMFWQUERY") then base_index = QueryMethods
  elseif zym.isa(h, "ZYMDSMAP") and not info then return Map
  end
  if info then
    info.mt = info.mt or class_kind(info, base_index or Object)
    return info.mt
  end
  if base_index == HandlerMethods then return Handler end
  if base_index == BehaviourMethods then return cls == CLOSURE_CLASS and Connection or Behaviour end
  if base_index == QueryMethods then return Query end
  return kind(cls:lower(), {})
end

---------------------------------------------------------------------------
-- Sessions

-- gw.save(path, {name = value, ...})
function gw.save(path, roots)
  if type(roots) ~= "table" then usage("save", "the roots must be a table") end
  local t = {}
  for k, v in pairs(roots) do t[k] = unwrap(v) end
  guarded(zym.save, path, t)
end

-- gw.restore(path [, options]) -> roots, closures left without a function
function gw.restore(path, options)
  options = options_arg("restore", options, {restore_pass = "boolean"})
  local roots, unbound = guarded(core.restore, path, options.restore_pass ~= false)
  local out = {}
  for k, v in pairs(roots) do out[k] = lower_value(v) end
  for i, u in ipairs(unbound) do
    unbound[i] = {behaviour = wrap(core.object(u.behaviour)), message = u.message,
                  handler = u.handler and handler_wrapper(core.object(u.handler, true)) or gw.top(), name = u.name}
  end
  return out, unbound
end

function gw.reset() guarded(zym.reset) end
function gw.trace(on) zym.trace(on and true or false) end
function gw.graph(path) return guarded(zym.graph, path) end

return gw
