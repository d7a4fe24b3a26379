print("from standard input", zym ~= nil)
