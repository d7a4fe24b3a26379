-- A map class written in Lua on top of ZYMDSMAP: the module reaches the
-- object's own fields by tag name, and the Lua overrides sit beside the
-- module's methods, through a save and a restore in a new session.
local dir = os.getenv("ZYM_TEST_TMP") or "."
local path = dir .. "/dsmap-subclass.zym"
os.remove(path)

zym.class("SHELF", {
  base = "ZYMDSMAP",
  fields = {{"LABEL", "string"}, {"PUTS", "long"}},
  functions = {
    INIT = function(self)
      zym.call("ZYMDSMAP::INIT", self)
      zym.setfield(self, "LABEL", "books")
      return 1
    end,
    TITLES = function(self) return table.concat(self:GETKEYS(), "|") end,
  },
  procedures = {
    INSERT = {function(self, key, value)
      zym.call("ZYMDSMAP::INSERT", self, key, value)
      zym.setfield(self, "PUTS", zym.field(self, "PUTS") + 1)
    end, min = 3, max = 3},
  },
})

local shelf = zym.new("SHELF")
print(shelf, zym.isa(shelf, "ZYMDSMAP"), zym.field(shelf, "ZYMDSMAP_VERSION"), zym.field(shelf, "LABEL"))
shelf:INSERT("walden", {author = "Thoreau", year = 1854})
shelf:INSERT("emma", {author = "Austen", year = 1815})
shelf:INSERT("walden", {author = "Thoreau", year = 1854, pages = 352})
local book = shelf:GETDATA("walden")
print(shelf:TITLES(), shelf:GETSIZE(), zym.field(shelf, "PUTS"), book.AUTHOR, book.PAGES)
local count = zym.var()
print(#shelf:GETKEYS(count), count.value, pcall(shelf.GETKEYS, shelf, 0))
print(pcall(shelf.INSERT, shelf, {"a", "b"}, 1))

zym.save(path, {shelf = shelf})
zym.reset()
local shelf2 = zym.restore(path).shelf
os.remove(path)
print(zym.classof(shelf2), shelf2:TITLES(), shelf2:GETDATA("emma").YEAR, shelf2:KEYEXISTS("emma"),
      zym.field(shelf2, "LABEL"), zym.field(shelf2, "PUTS"))
shelf2:REMOVE("emma")
print(shelf2:TITLES(), zym.stats().heap_vars)
zym.destroy(shelf2)
print("left behind:", zym.stats().heap_vars)
print(pcall(shelf2.GETSIZE, shelf2))
