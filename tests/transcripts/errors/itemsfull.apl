# Results whose items are made one by one (the fills of a replication, the identities of an empty
# reduction): WS FULL part-way gives back every item made and leaves the workspace sound.
# args: -ws 8m
CLEAR WS
      X←¯432612/⊂(9)('X')
WS FULL
»      X←¯432612/⊂(9)('X')
»       ^^
      Y←+/[1] 0 1000000⍴⊂1 2
WS FULL
»      Y←+/[1]0 1000000⍴⊂1 2
»       ^^
      )RESET
      W←⎕WA
      X←¯432612/⊂(9)('X')
WS FULL
»      X←¯432612/⊂(9)('X')
»       ^^
      Y←+/[1] 0 1000000⍴⊂1 2
WS FULL
»      Y←+/[1]0 1000000⍴⊂1 2
»       ^^
      )RESET
      W-⎕WA
32
      X←¯4/⊂(9)('X')
      X
» 0    0    0    0   
      ⍴+/[1] 0 5⍴⊂1 2
5
      )OFF
