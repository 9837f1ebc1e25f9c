# README "Options and kalo.ini": a size above the largest is refused, saying what the largest is.
# args: -ws 3000m
# exit: 1
# stderr: -ws invocation option or environment variable: 3000m; the largest workspace is 2047m (2147483647 bytes)
