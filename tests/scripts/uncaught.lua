-- An error nobody catches ends the command with status 1 and a report.
print("before")
local function deeper()
  zym.call("ZYMFWSAVEABLERESTOREARRAY", 1)
end
deeper()
print("never")
