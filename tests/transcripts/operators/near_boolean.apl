# ∧ ∨ ⍲ ⍱ in reductions, scans and outer products take a real that is a whole 0 or 1 to the
# conversion's tolerance as the function itself does on the same two items; others are DOMAIN ERROR.
CLEAR WS
      1E¯300∧1
0
      ∧/1E¯300 1 1
0
      ∨/1E¯300 0
0
      ⍱/0 1E¯300
1
      ∧\1 1E¯300 1
1 0 0
      1E¯300 1∘.∧1 0
0 0
1 0
      ∧/1E¯14 1
DOMAIN ERROR
»      ^/1E¯14 1
»      ^
      ∧/0.5 1
DOMAIN ERROR
»      ^/0.5 1
»      ^
      )OFF
