CLEAR WS
      ⍝ Enclose and disclose: nested scalars, axes and their errors.
      ⍴⊂1 2

      ≡⊂1 2
2
      ⊂[1 1]2 3⍴⍳6
AXIS ERROR
»      ⊂[1 1]2 3⍴⍳6
»      ^
      ⊂[3]2 3⍴⍳6
AXIS ERROR
»      ⊂[3]2 3⍴⍳6
»      ^
      ⊂[1 2 3]2 3⍴⍳6
AXIS ERROR
»      ⊂[1 2 3]2 3⍴⍳6
»      ^
      ⊃(1 2)(2 2⍴1)
RANK ERROR
»      ⊃(1 2)(2 2⍴1)
»      ^
      ⊃[1]1 2 3
AXIS ERROR
»      ⊃[1]1 2 3
»      ^
      ⊃[1 2](1 2)(3 4)
AXIS ERROR
»      ⊃[1 2](1 2)(3 4)
»      ^
      ⊃[3](1 2)(3 4)
AXIS ERROR
»      ⊃[3](1 2)(3 4)
»      ^
      ⍴⊃,⊂(64⍴1)⍴5
SYSTEM LIMIT
»      ⍴⊃,⊂(64⍴1)⍴5
»      ^^
      ⍝ Partition: errors, and empty results keep an empty partition as prototype.
      1 1⊂[1 2]2 2⍴⍳4
AXIS ERROR
»      1 1⊂[1 2]2 2⍴⍳4
»      ^  ^
      1 1⊂[3]2 2⍴⍳4
AXIS ERROR
»      1 1⊂[3]2 2⍴⍳4
»      ^  ^
      1⊂5
RANK ERROR
»      1⊂5
»      ^^
      (2 2⍴1)⊂'abcd'
RANK ERROR
»      (2 2⍴1)⊂'abcd'
»      ^      ^
      'ab'⊂'ab'
DOMAIN ERROR
»      'ab'⊂'ab'
»      ^   ^
      1 ¯1⊂'ab'
DOMAIN ERROR
»      1 ¯1⊂'ab'
»      ^   ^
      (⊂1 2)⊂'ab'
DOMAIN ERROR
»      (⊂1 2)⊂'ab'
»      ^     ^
      1 2 3⊂'ab'
LENGTH ERROR
»      1 2 3⊂'ab'
»      ^    ^
      ⍴↑0 0⊂'ab'
0
      X←0 0⊂(1 2)(3 4)
      ⍴↑X
0
      ↑↑X
0 0
      ⍴1⊂0⍴⊂1 2
0
      ⍴↑1⊂0⍴⊂1 2
0
      ⍝ Pick: empty paths, errors.
      (⍳0)⊃(1 2)(3 4)
 1 2  3 4 
      3⊃1 2
INDEX ERROR
»      3⊃1 2
»      ^^
      (1 2)(3 4)⊃(1 2)(3 4)
RANK ERROR
»      (1 2)(3 4)⊃(1 2)(3 4)
»      ^         ^
      (2 2⍴1)⊃1 2
RANK ERROR
»      (2 2⍴1)⊃1 2
»      ^      ^
      'a'⊃1 2
DOMAIN ERROR
»      'a'⊃1 2
»      ^  ^
      1.5⊃1 2
INDEX ERROR
»      1.5⊃1 2
»      ^  ^
      (513⍴1.5)⊃1 2
SYSTEM LIMIT
»      (513⍴1.5)⊃1 2
»      ^        ^
      (⊂2 1)⊃2 2⍴⍳4
3
      (⊂3 1)⊃2 2⍴⍳4
INDEX ERROR
»      (⊂3 1)⊃2 2⍴⍳4
»      ^     ^
      (⊂1 2 1)⊃2 2⍴⍳4
RANK ERROR
»      (⊂1 2 1)⊃2 2⍴⍳4
»      ^       ^
      1 1⊃1 2
RANK ERROR
»      1 1⊃1 2
»      ^  ^
      ⍝ Enlist of an empty enclosure; encode beyond 64 axes.
      ⍴∊⊂''
0
      (∊⊂'')≡''
1
      (∊⊂'')≡⍳0
0
      ⍝ The prototype of an empty item gives the type of an empty enlist, never elements.
      (∊0⍴⊂'ab')≡''
1
      (∊0⍴⊂⍳3)≡⍳0
1
      ∊(1 2)(0⍴⊂'ab')
1 2
      ∊(0⍴⊂'ab')'cd'
cd
      ((33⍴1)⍴2)⊤(32⍴1)⍴5
SYSTEM LIMIT
»      ((33⍴1)⍴2)⊤(32⍴1)⍴5
»      ^         ^
      ⍝ Search: ⎕IO 0 Boolean results, first occurrences in a hashed table, errors.
      ⎕IO←0
      (,5)⍳5 6
0 1
      ⎕IO←1
      ('ab' 'cd' 'ef' 'gh' 'ij' 'kl' 'mn')⍳⊂'ij'
5
      (7 ¯3 7 3 ¯3,6+⍳35)⍳3 ¯3 7 ¯7
4 2 1 41
      1 2 3⍳2 2⍴3
3 3
3 3
      5⍳5
RANK ERROR
»      5⍳5
»      ^^
      (2 2⍴1)⍳1
RANK ERROR
»      (2 2⍴1)⍳1
»      ^      ^
      (2 2⍴1)~1
RANK ERROR
»      (2 2⍴1)~1
»      ^      ^
      1.5 2 2.5∊2.0000000000001 2.5000000001
0 1 0
      (1 2)(3 'a')∊(3 'a')(1 2.0000000000001)
1 1
      'abc'~'b' 2
ac
      ⍝ Grade: progressions, constant vectors, errors.
      ⍋⍳5
1 2 3 4 5
      ⍒⍳5
5 4 3 2 1
      ⍋5⍴7
1 2 3 4 5
      ⍋'abc'
DOMAIN ERROR
»      ⍋'abc'
»      ^
      ⍋5
RANK ERROR
»      ⍋5
»      ^
      'a'⍋'abc'
RANK ERROR
»      'a'⍋'abc'
»      ^  ^
      ''⍋'abc'
DOMAIN ERROR
»      ''⍋'abc'
»      ^ ^
      1 2⍋'abc'
DOMAIN ERROR
»      1 2⍋'abc'
»      ^  ^
      'abc'⍋1 2
DOMAIN ERROR
»      'abc'⍋1 2
»      ^    ^
      ⍋(1 2)(3 4)
DOMAIN ERROR
»      ⍋(1 2)(3 4)
»      ^
      ⍋1J1 2
DOMAIN ERROR
»      ⍋1J1 2
»      ^
      ⍋1 2 3J0
1 2 3
      ⍝ Deal: permutations, shuffle and rejection, errors.
      ⎕RL←16807
      X←5?5
      X[⍋X]
1 2 3 4 5
      ⎕RL←16807
      10?100
87 25 54 46 75 91 31 30 7 57
      6?5
DOMAIN ERROR
»      6?5
»      ^^
      ¯1?5
DOMAIN ERROR
»      ¯1?5
»      ^ ^
      (1 2)?5
LENGTH ERROR
»      (1 2)?5
»      ^    ^
      1.5?5
DOMAIN ERROR
»      1.5?5
»      ^  ^
      (2 2⍴1)?5
RANK ERROR
»      (2 2⍴1)?5
»      ^      ^
      ⎕IO←0
      ⎕RL←16807
      10?10
8 2 4 3 7 5 1 0 9 6
      )OFF
