-- An uncaught error raised in a Lua method that the module called: the
-- report names where it was raised, and the command ends with status 1.
zym.class("STUBBORN", {base = "ZYMFWSAVEABLE", procedures = {
  RESTORE = function(self) error("will not restore") end}})
print("before")
zym.call("ZYMFWSAVEABLERESTOREARRAY", {zym.new("STUBBORN")})
print("never")
