CLEAR WS
      ⍝ Index-of, membership and without: first occurrences, tolerance, nested keys, empty arguments.
      'abcda'⍳'da'
4 1
      'abc'⍳'z'
4
      (⍳100)⍳50 200
50 101
      10 20 30⍳20.0000000000001
2
      ⎕CT←0
      10 20 30⍳20.0000000000001
4
      ⎕CT←1E¯13
      1 2 3⍳2.0000000000001 1.9999999999999 ¯2
2 2 4
      ('ab' 'cd' 'ef' 'gh' 'ij' 'kl' 'mn')⍳⊂'IJ'
8
      (1 2)(3 4)⍳(3 4)(5 6)
2 3
      1 2 3⍳⍳0

      (⍳0)⍳5
1
      3 4∊1 2 3
1 0
      'abc'∊'cab'
1 1 1
      1 0 1∊0 0
0 1 0
      1 0∊⍳0
0 0
      1 2 3 2~2
1 3
      'hello'~'l'
heo
      5~⍳0
5
      (1 2)(3 4)~⊂3 4
 1 2 
      ⎕IO←0
      'abcda'⍳'da'
3 0
      (⍳5)⍳4 9
4 5
      )OFF
