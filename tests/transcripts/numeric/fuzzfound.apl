# Cases found by random testing: dyadic format with a Boolean left argument
CLEAR WS
      0 0⍕2147483648
 2147483648
      0 1 0 0⍕2 2⍴1.5 2
 1.5 2
 1.5 2
      1 0⍕5
5
      )OFF
