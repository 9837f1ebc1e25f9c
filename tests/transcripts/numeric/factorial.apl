# Factorial and binomial.
CLEAR WS
      ⍝ Factorial through the rational approximation of gamma.
      !0 1 2 3 4 5
1 1 2 6 24 120
      !0.5
0.8862269255
      !¯0.5 ¯1.5 ¯2.5
1.772453851 ¯3.544907702 2.363271801
      !0.1
0.9513507699
      !¯1
DOMAIN ERROR
»      !¯1
»      ^
      !¯2
DOMAIN ERROR
»      !¯2
»      ^
      !170
7.257415615E306
      !171
DOMAIN ERROR
»      !171
»      ^
      !1J0
1
      !3J1
DOMAIN ERROR
»      !3J1
»      ^
      !'a'
DOMAIN ERROR
»      !'a'
»      ^
      ⍝ Binomial: the integer method, the negative rules, the gamma method and Stirling's series.
      0 1 2 3 4 5!5
1 5 10 10 5 1
      2!5
10
      5!2
0
      2!¯3
6
      3!¯2
¯4
      ¯3!¯1
1
      ¯1!¯3
0
      ¯2!¯5
0
      ¯2!3
0
      0!¯4
1
      1!7.5
7.5
      2.5!¯3
DOMAIN ERROR
»      2.5!¯3
»      ^  ^
      0.5!1
1.273239545
      0.5!¯1.5
0
      1.5!2.5
2.5
      2!2.5
1.875
      3!12.5
251.5625
      20!40
1.378465288E11
      30!60.5
1.662263788E17
      1 0!0 1
0 1
      2!1J0
0
      2!1J1
DOMAIN ERROR
»      2!1J1
»      ^^
      ⎕PP←17
      !5
120
      !20
2.43290200817664E18
      1.5!2.5
2.5
      ⍝ Whole numbers give the exact value rounded once: 5!25 is 53130, not a hair below it, and
      ⍝ a factorial or binomial too large for 17 digits is still the real nearest the true one.
      ⎕PP←17 ⋄ ⎕CT←0
      53130=5!25
1
      5!25 30
53130 142506
      ¯26 ¯27!¯6
53130 ¯65780
      3!¯5
¯35
      !28 82 143
3.0488834461171387E29 4.753643337012842E122 3.8543707171800731E247
      30!100
2.9372339821610947E25
      301!489
1.1240997907297888E140
      26!2000000000000
1.6640288837662065E293
      ⍝ Arguments past 2*53 too, and the reflections of negative ones, whose n (1E17+5 here) is
      ⍝ no real: the factors are whole numbers worked exactly, the sign from the parities.
      6!1E17
1.3888888888888886E99
      9!9007199254741002
1.0753377667259187E138
      6!¯1E17
1.388888888888889E99
      ¯18014398509481984 ¯1E17!¯3
¯1.6225927682921335E32 ¯4.9999999999999997E33
      3!¯18014398509481984
¯9.7433442488726872E47
      1E19!¯3
4.9999999999999999E37
      (1.7976931348623157E308!1.7976931348623157E308),¯1.7976931348623157E308!¯1.7976931348623157E308
1 1
      ⍝ Past the largest real, as a product in reals would be.
      1000!2000
DOMAIN ERROR
»      1000!2000
»      ^   ^
      2!1E300
DOMAIN ERROR
»      2!1E300
»      ^^
      ⍝ A reduction that overflowed goes on with an infinite value: no whole factors.
      !/2 100 46341
DOMAIN ERROR
»      !/2 100 46341
»      ^
      ⎕PP←10 ⋄ ⎕CT←1E¯13
      )OFF
