-- Prints what a script is given: its arguments and the arg table.
print("args", select("#", ...), ...)
print("arg", arg[0], arg[1], arg[-1] ~= nil)
