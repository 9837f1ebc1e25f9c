# A first piped session: echo, results, comments and the end.
CLEAR WS
      1 2 3+4
5 6 7
      ⍝ a comment shows nothing
      'abc'
abc
      )OFF
