# Replicate and expand of vectors by counts: every simple type, a progression and a nested
# vector, scalar and vector counts, fills from negative counts and from expand, matrices along
# either axis, and the errors; an each that stops halfway leaves a sound workspace.
CLEAR WS
      B←1 0 1 ⋄ I←10 20 30 ⋄ F←1.5 2.5 3.5 ⋄ C←'abc' ⋄ U←'a⌹c' ⋄ X←1J2 3J4 5J6 ⋄ P←⍳3 ⋄ N←(1 2) 'x' 3
      ⎕FX 'Z←A R V' 'Z←A/V'
R
      ⎕FX 'Z←A E V' 'Z←A\V'
E
      2 0 3 R¨B I F C U X P N
LENGTH ERROR
»      2 0 3 R¨B I F C U X P N
»      ^     ^
      2 ¯1 1 R¨B I F C U X P N
LENGTH ERROR
»      2 ¯1 1 R¨B I F C U X P N
»      ^      ^
      1 0 1 1 E¨B I F C U X P N
LENGTH ERROR
»      1 0 1 1 E¨B I F C U X P N
»      ^       ^
      ⍴¨1 0 1 1 E¨B I F C U X P N
LENGTH ERROR
»      ⍴¨1 0 1 1 E¨B I F C U X P N
»       ^        ^
      3 R¨B I F C U X P N
 1 1 1 0 0 0 1 1 1  10 10 10 20 20 20 30 30 30  1.5 1.5 1.5 2.5 2.5 2.5 3.5 3.5
»       3.5  aaabbbccc aaa⌹⌹⌹ccc  1J2 1J2 1J2 3J4 3J4 3J4 5J6 5J6 5J6  1 1 1 2 2
»       2 3 3 3   1 2  1 2  1 2  xxx 3 3 3  
      ¯2 R¨B I F C U X P N
LENGTH ERROR
R[1] Z←A/V
»      ^^
      0 0 0 R¨B I F C U X P N
LENGTH ERROR
»      0 0 0 R¨B I F C U X P N
»      ^     ^
      ⍴¨0 0 0 R¨B I F C U X P N
LENGTH ERROR
»      ⍴¨0 0 0 R¨B I F C U X P N
»       ^      ^
      M←2 3⍴⍳6
      2 0 1/M ⋄ 2 1/[1]M ⋄ 1 0 1 1\M ⋄ 1 ¯1 1 0⌿2 3⍴'abcdef'
1 1 3
4 4 6
1 2 3
1 2 3
4 5 6
1 0 2 3
4 0 5 6
LENGTH ERROR
»      2 0 1/M⋄2 1/[1]M⋄1 0 1 1\M⋄1 ¯1 1 0⌿2 3⍴'abcdef'
»                                ^^
      2 3/I
LENGTH ERROR
»      2 3/I
»      ^
      1.5/I
DOMAIN ERROR
»      1.5/I
»      ^
      'a'/I
DOMAIN ERROR
»      'a'/I
»      ^
      (2 2⍴1)/I
RANK ERROR
»      (2 2⍴1)/I
»      ^
      V←1+10⍴0 1 2 3 4 5 6 7 8 9 ⋄ ⍴V/V ⋄ +/V/V
55
385
      )CHECK WS ALL
      )OFF
