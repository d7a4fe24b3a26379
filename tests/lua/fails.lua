error("script failed")
